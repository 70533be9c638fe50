#pragma once
#include <QString>

// The activity log run.log beside the executable: five-line records in the
// locale's character set with CR LF line ends, the whole file dropped once it
// grows past 4 MiB.
namespace ActivityLog {

constexpr qint64 kMaxLogBytes = 4194304;

// Appends one record (separator, timestamp, title, text, empty line). Never
// fails towards the caller: a record that cannot be written is dropped.
void AppendLog(const QString& title, const QString& text);

// The record's bytes as they go into the file (for a given timestamp line).
QByteArray FormatRecord(const QString& timestamp, const QString& title, const QString& text);

QString LogPath();

} // namespace ActivityLog
