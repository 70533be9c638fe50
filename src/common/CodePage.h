#pragma once
#include <QByteArray>
#include <QString>

// 8-bit text in the locale's character set. Code page 0 ("ANSI") and 1 ("OEM")
// both mean the locale's character set: UTF-8 on current systems, GB18030 under
// a zh_CN.GBK locale. The plain C/POSIX locale is taken as UTF-8.
constexpr int CP_ANSI = 0;
constexpr int CP_OEM = 1;

// The text up to its first NUL, converted; characters the character set cannot
// hold come out as '?', escaped bytes (PathCodec.h) as the bytes they stand for.
// An empty text gives an empty result.
QByteArray UnicodeToAscii(const QString& text, int codePage);

// The bytes up to the first NUL byte, converted; bytes that do not decode are
// kept as escapes (PathCodec.h), so a path read back names the same file.
QString AsciiToUnicode(const QByteArray& text, int codePage);

// The character set that code pages 0 and 1 stand for, as iconv names it.
QByteArray LocaleCharset();
