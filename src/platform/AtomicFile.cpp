#include "platform/AtomicFile.h"

#include "common/PathCodec.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<unsigned> g_tempCounter{0};

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A new file beside `target`, created with the mode the umask gives; -1 with
// errno set when none can be made.
int CreateTempBeside(const QByteArray& target, QByteArray& tempPath)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = target + ".tmp." + QByteArray::number(::getpid()) + '.' + QByteArray::number(g_tempCounter++);
        const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, const QByteArray& content)
{
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}
} // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error)
{
    // The path goes to the file system as bytes: names that are no valid text
    // (see PathCodec) reach the same file the reader opens.
    QByteArray target = EncodePath(path);
    // Through a link, the file it names is replaced and the link stays.
    if (char* resolved = ::realpath(target.constData(), nullptr)) {
        target = resolved;
        ::free(resolved);
    }
    QByteArray tempPath;
    const int fd = CreateTempBeside(target, tempPath);
    if (fd < 0) {
        if (error)
            *error = ErrorText(errno);
        return false;
    }
    // A file that is replaced keeps its permissions.
    struct stat old;
    bool ok = (::stat(target.constData(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0)
              && WriteAll(fd, content) && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(tempPath.constData(), target.constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(tempPath.constData());
        if (error)
            *error = ErrorText(failure);
    }
    return ok;
}
