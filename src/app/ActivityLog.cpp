#include "app/ActivityLog.h"

#include "common/CodePage.h"
#include "common/ModulePath.h"
#include "platform/FileLock.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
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
    return GetModulePath(false) + QStringLiteral("run.log");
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
    const QString timestamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QByteArray record = FormatRecord(timestamp, title, text);
    if (record.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(LogPath());

    std::lock_guard inProcess(g_appendLock);
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    {
        FileLock lock = FileLock::TryLock(fd, FileLock::Mode::Exclusive, kLockWaitMs);
        if (lock.IsLocked()) {
            WriteAll(fd, record);
            struct stat st;
            if (fstat(fd, &st) == 0 && st.st_size > kMaxLogBytes)
                ::unlink(path.constData());
        }
    }
    ::close(fd);
}

} // namespace ActivityLog
