#pragma once
#include <QByteArray>
#include <QString>

// File names are bytes; inside the program they are UTF-16 text. Names that are
// not valid in the locale's character set (for example GBK names unpacked on a
// UTF-8 system) must still reach the file system unchanged, so every byte that
// does not decode is kept as the lone low surrogate U+DC80..U+DCFF and turned
// back into that byte on the way out. Every place where a path crosses between
// bytes and text uses these functions; Qt's own file classes do not round-trip
// such names and must not be handed a job's path.

// Bytes in the locale's character set to text; undecodable bytes become escapes.
QString DecodePath(const QByteArray& bytes);
// Text to bytes in the locale's character set; escapes become their byte again,
// other characters the character set cannot hold become '?'.
QByteArray EncodePath(const QString& text);
// The text as it may be shown: every escaped byte as U+FFFD.
QString DisplayPath(const QString& text);
// True for a character that stands for an undecodable byte.
bool IsEscapedByte(QChar c);
// The path made absolute (against the current folder) and clean: no ".", no
// "..", no empty or trailing parts. Done on the bytes, since Qt's path cleaning
// and current folder do not keep escapes; ".." is taken by name, as
// QDir::cleanPath takes it, not by following links.
QString AbsoluteCleanPath(const QString& path);
// Makes the folder `path` and any missing folder above it, on the bytes (what
// QDir::mkpath cannot do for names that hold escapes). True when it exists then.
bool MakeFolderPath(const QString& path);
