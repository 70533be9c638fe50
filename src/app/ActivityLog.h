#pragma once
#include <QString>

// The activity log run.log beside the executable: five-line records in the
// locale's character set with CR LF line ends, the whole file dropped once it
// grows past 4 MiB.
//
// Records are queued in call order and written by one writer thread, so no
// caller ever waits for the file or its lock: a worker whose record meets a
// lock held by another process delays only the writer, never the window or the
// other workers.
namespace ActivityLog {

constexpr qint64 kMaxLogBytes = 4194304;

// Queues one record (separator, timestamp, title, text, empty line) for the log
// at LogPath(). Never fails towards the caller and never waits for the file: a
// record that cannot be written is dropped by the writer.
void AppendLog(const QString& title, const QString& text);

// Waits until every record queued before the call has been written or dropped;
// false when `timeoutMs` passed first. The writer also drains the queue when
// the process ends.
bool Flush(int timeoutMs = 5000);

// The record's bytes as they go into the file (for a given timestamp line).
// Line breaks inside title and text are shown as "↵", so a record always keeps
// its five lines.
QByteArray FormatRecord(const QString& timestamp, const QString& title, const QString& text);

// `text` with every CR and LF replaced by "↵".
QString MarkLineBreaks(const QString& text);

QString LogPath();

} // namespace ActivityLog
