#include "app/ActivityLog.h"

#include "common/CodePage.h"
#include "common/AppPaths.h"
#include "common/PathCodec.h"
#include "common/VisibleText.h"
#include "platform/AppendWhole.h"
#include "platform/FileLock.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ActivityLog {
namespace {

// Other processes are kept out by an exclusive lock on the file, waited for
// briefly by the writer thread alone.
constexpr int kLockWaitMs = 500;
// How long the writer gathers records after writing some.
constexpr std::chrono::milliseconds kGatherMs{50};

std::atomic<WriteCall> g_write{&::write};

// Non-blocking, so that a FIFO in the log's place can neither hold the open
// nor a write, and the writer always comes to an end.
int OpenForAppend(const QByteArray& path)
{
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
}

// The log's folder is made when the log is first opened (or was removed), not
// on every record; only for the log in use, so a record that was queued for a
// folder the program has since left (tests move it) brings no folder back.
bool CreateParentFolder(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 && path == EncodePath(LogPath()) && MakeFolderPath(DecodePath(path.left(slash)));
}

// The log stays open between records while its path still names the same file;
// a log moved or deleted meanwhile is noticed by the look at the path, and the
// next record starts a new file, as if every record opened the file anew.
struct OpenLog {
    QByteArray path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;

    ~OpenLog() { Close(); }

    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    bool StillNamedByPath() const
    {
        struct stat st;
        return fd >= 0 && ::stat(path.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
    }

    bool Open(const QByteArray& logPath)
    {
        if (logPath == path && StillNamedByPath())
            return true;
        Close();
        path = logPath;
        fd = OpenForAppend(path);
        if (fd < 0 && errno == ENOENT && CreateParentFolder(path))
            fd = OpenForAppend(path);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            Close();
            return false;
        }
        device = st.st_dev;
        inode = st.st_ino;
        return true;
    }
};

// Deletes the file once it has grown past the limit; the next record starts a
// new one.
void DropIfOversized(OpenLog& file, FileLock& fileLock)
{
    struct stat st;
    if (fstat(file.fd, &st) == 0 && st.st_size > kMaxLogBytes) {
        ::unlink(file.path.constData());
        fileLock.Unlock();
        file.Close();
    }
}

QByteArray KeptPathOf(const QByteArray& logPath)
{
    return logPath + ".kept";
}

struct QueuedRecord {
    QByteArray path; // encoded file name, fixed when the record was made
    QByteArray bytes;
};

// Where the notices show; a status line going away waits for a call in
// progress.
struct NoticeDisplay {
    std::mutex lock;
    const void* owner = nullptr;
    std::function<void(const QString&)> show;
};

NoticeDisplay& Display()
{
    static NoticeDisplay* display = new NoticeDisplay;
    return *display;
}

} // namespace

// The one writer of run.log in this process: a thread, started with the
// writer and joined when it goes. Callers only append to the queue under a
// short lock; the thread takes the whole queue at once and writes it under one
// file lock, so records keep their call order and never interleave.
class LogWriter {
public:
    LogWriter() : m_thread(&LogWriter::Run, this)
    {
        pthread_setname_np(m_thread.native_handle(), "activity-log");
    }
    // Every record queued by then is written, or kept aside when the log's
    // lock keeps it out past one wait; then the thread is joined.
    ~LogWriter()
    {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void Queue(QueuedRecord record)
    {
        bool wake = false;
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(std::move(record));
            ++m_queued;
            // A full queue cuts the writer's wait for the log's lock short.
            if (m_queued - m_done >= kMaxQueuedRecords)
                m_full = true;
            wake = m_writerIdle;
        }
        if (wake)
            m_wake.notify_one();
    }

    // Waits until every record queued before the call is handled; with
    // `keepAside`, records that the log's lock keeps out go to the kept file.
    bool Drain(int timeoutMs, bool keepAside)
    {
        std::unique_lock lock(m_lock);
        const quint64 target = m_queued;
        ++m_flushers;
        if (keepAside)
            ++m_finishers;
        m_wake.notify_one();
        const bool drained =
            m_drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_done >= target; });
        --m_flushers;
        if (keepAside)
            --m_finishers;
        return drained;
    }

private:
    void Run()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_writerIdle = true;
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            m_writerIdle = false;
            if (m_queue.empty())
                return; // stopping, and nothing is left
            std::deque<QueuedRecord> batch;
            batch.swap(m_queue);
            lock.unlock();
            const std::size_t handled = WriteBatch(batch);
            lock.lock();
            m_done += handled;
            // Records that another process's lock kept out go back to the front,
            // before newer ones, and are tried again. Each try waits for the
            // lock, so this never spins.
            for (std::size_t i = batch.size(); i > handled; --i)
                m_queue.push_front(std::move(batch[i - 1]));
            // Only so many wait in memory, and none past the writer's end:
            // those go to the kept file, oldest first, so a log locked for a
            // whole run costs bounded memory and loses nothing.
            if (handled < batch.size()
                && (m_queue.size() >= kMaxQueuedRecords || m_finishers > 0 || m_stopping)) {
                std::deque<QueuedRecord> aside;
                aside.swap(m_queue);
                lock.unlock();
                KeepAside(aside, 0, aside.size());
                lock.lock();
                m_done += aside.size();
            }
            m_full = m_queued - m_done >= kMaxQueuedRecords;
            m_drained.notify_all();
            // Records of the next moments are gathered and written together:
            // during a run each job brings several, and waking for every one
            // of them was most of the log's cost. A flush or the writer's end
            // cuts the wait short.
            m_wake.wait_for(lock, kGatherMs, [this] { return m_flushers > 0 || m_stopping; });
        }
    }

    // Waits for the log's lock up to kLockWaitMs, or until the queue is full.
    FileLock LockLog(int fd) const
    {
        for (int waited = 0;; waited += 5) {
            FileLock fileLock = FileLock::TryLock(fd, FileLock::Mode::Exclusive);
            if (fileLock.IsLocked() || waited >= kLockWaitMs || m_full.load())
                return fileLock;
            const timespec step{0, 5 * 1000 * 1000};
            nanosleep(&step, nullptr);
        }
    }

    // Writes the records in order, each whole or not at all; a log that grows
    // past its limit is deleted right after the record that made it so. Returns
    // how many records were handled: written, or kept aside because the log
    // cannot take them. It stops at the first record whose log another process
    // keeps locked past the lock wait.
    std::size_t WriteBatch(const std::deque<QueuedRecord>& batch)
    {
        FileLock fileLock;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const QueuedRecord& record = batch[i];
            if (!fileLock.IsLocked() || !m_log.StillNamedByPath() || record.path != m_log.path) {
                fileLock.Unlock();
                if (!m_log.Open(record.path)) {
                    KeepAside(batch, i, i + 1);
                    continue;
                }
                fileLock = LockLog(m_log.fd);
                if (!fileLock.IsLocked())
                    return i;
            }
            if (!AppendWhole(m_log.fd, record.bytes, g_write.load())) {
                KeepAside(batch, i, i + 1);
                continue;
            }
            DropIfOversized(m_log, fileLock);
        }
        return batch.size();
    }

    // Appends records the log could not take to the kept file beside it, each
    // whole or not at all; a record that cannot go there either is lost. The
    // first record of a log that goes either way is told.
    void KeepAside(const std::deque<QueuedRecord>& records, std::size_t begin, std::size_t end)
    {
        FileLock fileLock;
        QByteArray refused; // a kept file locked past one wait is not waited for again
        for (std::size_t i = begin; i < end; ++i) {
            const QByteArray keptPath = KeptPathOf(records[i].path);
            if (!fileLock.IsLocked() || !m_kept.StillNamedByPath() || keptPath != m_kept.path) {
                fileLock.Unlock();
                if (keptPath != refused && m_kept.Open(keptPath)) {
                    fileLock = FileLock::TryLock(m_kept.fd, FileLock::Mode::Exclusive, kLockWaitMs);
                    if (!fileLock.IsLocked())
                        refused = keptPath;
                }
            }
            const bool kept = fileLock.IsLocked() && AppendWhole(m_kept.fd, records[i].bytes, g_write.load());
            if (kept)
                DropIfOversized(m_kept, fileLock);
            Tell(records[i].path, kept);
        }
    }

    // Says once per log and outcome that its records go elsewhere: on standard
    // error and in the status line.
    void Tell(const QByteArray& logPath, bool kept)
    {
        if (!m_told.insert({logPath, kept}).second)
            return;
        const QString log = DecodePath(logPath);
        const QString line = kept ? QStringLiteral("vellumark: cannot write %1; its records are kept in %2")
                                        .arg(ForLogLine(log), ForLogLine(KeptPath(log)))
                                  : QStringLiteral("vellumark: cannot write %1 or %2; its records are lost")
                                        .arg(ForLogLine(log), ForLogLine(KeptPath(log)));
        std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        NoticeDisplay& display = Display();
        std::lock_guard lock(display.lock);
        if (display.show)
            display.show(NoticeText(log, kept));
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<QueuedRecord> m_queue;
    quint64 m_queued = 0;
    quint64 m_done = 0;
    std::atomic<bool> m_full{false}; // as many records wait as may
    bool m_writerIdle = false; // waiting for a first record: only then is it woken
    int m_flushers = 0;
    int m_finishers = 0; // drains that keep aside what the lock keeps out
    bool m_stopping = false;
    // Used by the writer thread only:
    OpenLog m_log;
    OpenLog m_kept;
    std::set<std::pair<QByteArray, bool>> m_told;
    std::thread m_thread; // last: it starts once everything else is there
};

namespace {

// The writer and its owners. Never destroyed, so that a record logged during
// the process's exit still finds it.
struct Writers {
    std::mutex lock;
    std::shared_ptr<LogWriter> writer;
    int owners = 0;
};

Writers& TheWriters()
{
    static Writers* writers = new Writers;
    return *writers;
}

// The writer as it is, without starting one.
std::shared_ptr<LogWriter> CurrentWriter()
{
    Writers& writers = TheWriters();
    std::lock_guard lock(writers.lock);
    return writers.writer;
}

// An owner still there at exit (a merge worker left running keeps its status
// line) has its queued records written or kept aside then, within a bound.
constexpr int kExitFlushMs = 2000;
struct FinishAtExit {
    ~FinishAtExit() { Finish(kExitFlushMs); }
} g_finishAtExit;

// The timestamp line, formatted once a second per calling thread.
QString TimestampNow()
{
    thread_local std::time_t cachedSecond = -1;
    thread_local QString cachedText;
    const std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cachedSecond = now;
        cachedText = QString::fromLatin1(text);
    }
    return cachedText;
}

QByteArray ToTextMode(const QByteArray& bytes)
{
    QByteArray out = bytes;
    out.replace("\n", "\r\n");
    return out;
}

} // namespace

QString LogPath()
{
    return LocateAppFolders().state + QStringLiteral("run.log");
}

QString KeptPath(const QString& logPath)
{
    return DecodePath(KeptPathOf(EncodePath(logPath)));
}

QString NoticeText(const QString& logPath, bool kept)
{
    return kept ? QStringLiteral("运行日志无法写入，记录保存在 %1").arg(ForLogLine(KeptPath(logPath)))
                : QStringLiteral("运行日志无法写入，记录已丢失");
}

void SetNoticeDisplay(const void* owner, std::function<void(const QString&)> show)
{
    NoticeDisplay& display = Display();
    std::lock_guard lock(display.lock);
    if (show) {
        display.owner = owner;
        display.show = std::move(show);
    } else if (display.owner == owner) {
        display.owner = nullptr;
        display.show = nullptr;
    }
}

void SetWriteForTesting(WriteCall write)
{
    g_write = write ? write : &::write;
}

QString MarkLineBreaks(const QString& text)
{
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString marked = text;
    marked.replace(QLatin1Char('\r'), QChar(0x21B5));
    marked.replace(QLatin1Char('\n'), QChar(0x21B5));
    return marked;
}

QString ForLogLine(const QString& text)
{
    return VisibleText(text);
}

QByteArray FormatRecord(const QString& timestamp, const QString& title, const QString& text)
{
    const QString record = QString(84, QLatin1Char('-')) + QLatin1Char('\n') + timestamp + QLatin1Char('\n')
                           + ForLogLine(title) + QLatin1Char('\n') + ForLogLine(text) + QLatin1Char('\n');
    const QByteArray bytes = UnicodeToAscii(record);
    if (bytes.isEmpty())
        return {};
    return ToTextMode(bytes + '\n');
}

Owner::Owner()
{
    Writers& writers = TheWriters();
    std::lock_guard lock(writers.lock);
    if (writers.owners++ == 0)
        writers.writer = std::make_shared<LogWriter>();
    m_writer = writers.writer;
}

Owner::~Owner()
{
    Writers& writers = TheWriters();
    {
        std::lock_guard lock(writers.lock);
        if (--writers.owners == 0)
            writers.writer.reset();
    }
    // The last share stops the writer here, outside the lock: a Flush that
    // holds one meanwhile leaves that to its own end.
    m_writer.reset();
}

void AppendLog(const QString& title, const QString& text)
{
    QByteArray record = FormatRecord(TimestampNow(), title, text);
    if (record.isEmpty())
        return;
    const Owner owner; // without another owner, the record is written before the return
    owner.m_writer->Queue({EncodePath(LogPath()), std::move(record)});
}

bool Flush(int timeoutMs)
{
    const std::shared_ptr<LogWriter> writer = CurrentWriter();
    return !writer || writer->Drain(timeoutMs, false);
}

bool Finish(int timeoutMs)
{
    const std::shared_ptr<LogWriter> writer = CurrentWriter();
    return !writer || writer->Drain(timeoutMs, true);
}

} // namespace ActivityLog
