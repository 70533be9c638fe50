#include "app/ActivityLog.h"

#include "common/CodePage.h"
#include "common/AppPaths.h"
#include "platform/FileLock.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ActivityLog {
namespace {

// Appends within the process are serialised so that no record is lost or
// interleaved when many workers log at once; other processes are kept out by an
// exclusive lock on the file, waited for briefly.
std::mutex g_appendLock;
constexpr int kLockWaitMs = 500;

// The log stays open between records while its path still names the same file;
// a log moved or deleted meanwhile is noticed by the look at the path, and the
// next record starts a new file, as if every record opened the file anew.
struct OpenLog {
    QByteArray path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;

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
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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
OpenLog g_log;

// The timestamp line, formatted once per second.
QString TimestampNow()
{
    static std::time_t cachedSecond = -1;
    static QString cachedText;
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

} // namespace

QString LogPath()
{
    return AppStateDir() + QStringLiteral("run.log");
}

QByteArray FormatRecord(const QString& timestamp, const QString& title, const QString& text)
{
    const QString record = QString(84, QLatin1Char('-')) + QLatin1Char('\n') + timestamp + QLatin1Char('\n')
                           + title + QLatin1Char('\n') + text + QLatin1Char('\n');
    const QByteArray bytes = UnicodeToAscii(record, CP_OEM);
    if (bytes.isEmpty())
        return {};
    return ToTextMode(bytes + '\n');
}

void AppendLog(const QString& title, const QString& text)
{
    std::lock_guard inProcess(g_appendLock);
    const QByteArray record = FormatRecord(TimestampNow(), title, text);
    if (record.isEmpty() || !g_log.Open(QFile::encodeName(LogPath())))
        return;
    FileLock lock = FileLock::TryLock(g_log.fd, FileLock::Mode::Exclusive, kLockWaitMs);
    if (!lock.IsLocked())
        return;
    WriteAll(g_log.fd, record);
    struct stat st;
    if (fstat(g_log.fd, &st) == 0 && st.st_size > kMaxLogBytes) {
        ::unlink(g_log.path.constData());
        lock.Unlock();
        g_log.Close();
    }
}

} // namespace ActivityLog
