#include "app/ActivityLog.h"

#include "common/CodePage.h"
#include "common/AppPaths.h"
#include "platform/FileLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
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

int OpenForAppend(const QByteArray& path)
{
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// The log's folder is made when the log is first opened (or was removed), not
// on every record; only for the log in use, so a record that was queued for a
// folder the program has since left (tests move it) brings no folder back.
bool CreateParentFolder(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 && path == QFile::encodeName(LogPath()) && QDir().mkpath(QFile::decodeName(path.left(slash)));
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

bool WriteAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

struct QueuedRecord {
    QByteArray path; // encoded file name, fixed when the record was made
    QByteArray bytes;
};

// The one writer of run.log in this process. Callers only append to the queue
// under a short lock; the writer takes the whole queue at once and writes it
// under one file lock, so records keep their call order and never interleave.
class LogWriter {
public:
    void Queue(QueuedRecord record)
    {
        bool wake = false;
        {
            std::lock_guard lock(m_lock);
            if (!m_thread.joinable())
                m_thread = std::thread(&LogWriter::Run, this);
            m_queue.push_back(std::move(record));
            ++m_queued;
            wake = m_writerIdle;
        }
        if (wake)
            m_wake.notify_one();
    }

    bool Flush(int timeoutMs)
    {
        std::unique_lock lock(m_lock);
        const quint64 target = m_queued;
        ++m_flushers;
        m_wake.notify_one();
        const bool drained =
            m_drained.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_done >= target; });
        --m_flushers;
        return drained;
    }

private:
    void Run()
    {
        pthread_setname_np(pthread_self(), "activity-log");
        std::unique_lock lock(m_lock);
        for (;;) {
            m_writerIdle = true;
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
            m_writerIdle = false;
            std::deque<QueuedRecord> batch;
            batch.swap(m_queue);
            lock.unlock();
            const std::size_t handled = WriteBatch(batch);
            lock.lock();
            m_done += handled;
            // Records that another process's lock kept out go back to the front,
            // before newer ones, and are tried again: none is lost while the
            // program runs. Each try waits for the lock, so this never spins.
            for (std::size_t i = batch.size(); i > handled; --i)
                m_queue.push_front(std::move(batch[i - 1]));
            m_drained.notify_all();
            // Records of the next moments are gathered and written together:
            // during a run each job brings several, and waking for every one
            // of them was most of the log's cost. A flush cuts the wait short.
            m_wake.wait_for(lock, kGatherMs, [this] { return m_flushers > 0; });
        }
    }

    // Writes the records in order, each with one write; a log that grows past
    // its limit is deleted right after the record that made it so. Returns how
    // many records were handled: written, or dropped because the log cannot be
    // opened at all. It stops at the first record whose log another process
    // keeps locked for longer than kLockWaitMs.
    std::size_t WriteBatch(const std::deque<QueuedRecord>& batch)
    {
        FileLock fileLock;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const QueuedRecord& record = batch[i];
            if (!fileLock.IsLocked() || !m_log.StillNamedByPath() || record.path != m_log.path) {
                fileLock.Unlock();
                if (!m_log.Open(record.path))
                    continue; // dropped
                fileLock = FileLock::TryLock(m_log.fd, FileLock::Mode::Exclusive, kLockWaitMs);
                if (!fileLock.IsLocked())
                    return i;
            }
            WriteAll(m_log.fd, record.bytes);
            struct stat st;
            if (fstat(m_log.fd, &st) == 0 && st.st_size > kMaxLogBytes) {
                ::unlink(m_log.path.constData());
                fileLock.Unlock();
                m_log.Close();
            }
        }
        return batch.size();
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<QueuedRecord> m_queue;
    quint64 m_queued = 0;
    quint64 m_done = 0;
    bool m_writerIdle = false; // waiting for a first record: only then is it woken
    int m_flushers = 0;
    OpenLog m_log; // used by the writer thread only
    std::thread m_thread;
};

// Never destroyed: a worker left running at exit may still log. What is queued
// by then is flushed at exit, within a bound.
LogWriter& Writer()
{
    static LogWriter* writer = new LogWriter;
    return *writer;
}

constexpr int kExitFlushMs = 2000;
struct FlushAtExit {
    ~FlushAtExit() { Writer().Flush(kExitFlushMs); }
} g_flushAtExit;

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

QString MarkLineBreaks(const QString& text)
{
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString marked = text;
    marked.replace(QLatin1Char('\r'), QChar(0x21B5));
    marked.replace(QLatin1Char('\n'), QChar(0x21B5));
    return marked;
}

QByteArray FormatRecord(const QString& timestamp, const QString& title, const QString& text)
{
    const QString record = QString(84, QLatin1Char('-')) + QLatin1Char('\n') + timestamp + QLatin1Char('\n')
                           + MarkLineBreaks(title) + QLatin1Char('\n') + MarkLineBreaks(text) + QLatin1Char('\n');
    const QByteArray bytes = UnicodeToAscii(record, CP_OEM);
    if (bytes.isEmpty())
        return {};
    return ToTextMode(bytes + '\n');
}

void AppendLog(const QString& title, const QString& text)
{
    QByteArray record = FormatRecord(TimestampNow(), title, text);
    if (record.isEmpty())
        return;
    Writer().Queue({QFile::encodeName(LogPath()), std::move(record)});
}

bool Flush(int timeoutMs)
{
    return Writer().Flush(timeoutMs);
}

} // namespace ActivityLog
