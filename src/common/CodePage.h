#pragma once
#include <QByteArray>
#include <QString>

// 8-bit text in the locale's character set: UTF-8 on current systems, GB18030
// under a zh_CN.GBK locale. The plain C/POSIX locale is taken as UTF-8. Text
// that other systems write in their "ANSI" or "OEM" code page is both in this
// one character set here, so the conversions name no code page.
//
// The code page numbers callers still hand on (HttpGet): 0 "ANSI", 1 "OEM".
constexpr int CP_ANSI = 0;
constexpr int CP_OEM = 1;

// The text up to its first NUL, converted; characters the character set cannot
// hold come out as '?', escaped bytes (PathCodec.h) as the bytes they stand for.
// An empty text gives an empty result.
QByteArray UnicodeToAscii(const QString& text);

// The bytes up to the first NUL byte, converted; bytes that do not decode are
// kept as escapes (PathCodec.h), so a path read back names the same file.
QString AsciiToUnicode(const QByteArray& text);

// The locale's character set, as iconv names it.
QByteArray LocaleCharset();
