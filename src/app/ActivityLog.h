#pragma once
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <sys/types.h>

// The activity log run.log in the program's state folder (LogPath): five-line
// records in the locale's character set with CR LF line ends, the whole file
// dropped once it grows past 4 MiB.
//
// Records are queued in call order and written by one writer thread, so no
// caller ever waits for the file or its lock: a worker whose record meets a
// lock held by another process delays only the writer, never the window or the
// other workers. The thread runs while the log has an owner (Owner; the status
// line is one).
//
// A record goes into the log whole or not at all. Records the log cannot take
// (another process keeps it locked, the disk is full, the file is read-only)
// are not dropped: they are appended, in the same five-line form, to the kept
// file beside the log (run.log.kept), which stays for the user to read and
// follows the log's own 4 MiB rule. The first time this happens for a log the
// program says so once, in the status line and on standard error.
namespace ActivityLog {

constexpr qint64 kMaxLogBytes = 4194304;

// Records waiting for the log's lock are held in memory up to this many; past
// it they go to the kept file instead of waiting.
constexpr std::size_t kMaxQueuedRecords = 1000;

class LogWriter;

// A share in the log's writer thread. The first owner starts the thread; when
// the last one goes, every record queued by then is written (or kept aside
// when another process keeps the log locked past one wait) and the thread is
// joined. Owners may come and go on any thread.
class Owner {
public:
    Owner();
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

private:
    friend void AppendLog(const QString& title, const QString& text);
    std::shared_ptr<LogWriter> m_writer;
};

// Queues one record (separator, timestamp, title, text, empty line) for the log
// at LogPath(). Never fails towards the caller and, while the log has an
// owner, never waits for the file; without one the record is written before
// the call returns.
void AppendLog(const QString& title, const QString& text);

// Waits until every record queued before the call has been written, kept aside
// or dropped; false when `timeoutMs` passed first. Records that the log's lock
// keeps out wait for it.
bool Flush(int timeoutMs = 5000);

// As Flush, but records that the log's lock still keeps out after one lock wait
// go to the kept file. Run when the process ends for an owner that is still
// there, so that a log locked until after the exit loses nothing.
bool Finish(int timeoutMs = 5000);

// The record's bytes as they go into the file (for a given timestamp line).
// Title and text go through ForLogLine, so a record always keeps its five
// lines.
QByteArray FormatRecord(const QString& timestamp, const QString& title, const QString& text);

// `text` with every CR and LF replaced by "↵".
QString MarkLineBreaks(const QString& text);

// `text` as one line of the log: line breaks marked as MarkLineBreaks does,
// other control characters shown as the failure reason shows them
// (VisibleText). Other text, undecodable-byte escapes included, is kept.
QString ForLogLine(const QString& text);

QString LogPath();

// The kept file for the log at `logPath`.
QString KeptPath(const QString& logPath);

// The once-only notice's status line text for the log at `logPath`, for
// records kept aside (`kept`) or lost (the kept file could not take them
// either).
QString NoticeText(const QString& logPath, bool kept);

// Where the notice shows in the window (the status line sets itself); an
// empty `show` clears it when `owner` set it. `show` is called on the writer
// thread.
void SetNoticeDisplay(const void* owner, std::function<void(const QString&)> show);

// Replaces the write call, for tests of a full disk; nullptr restores it.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);
void SetWriteForTesting(WriteCall write);

} // namespace ActivityLog
