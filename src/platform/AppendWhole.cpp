/*
 * Appends a record all or nothing. WriteAll loops the replaceable write call until every byte is
 * out, and AppendWhole notes the file size beforehand so that a failed write can be cut back to
 * it.
 */
#include "platform/AppendWhole.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

bool WriteAll(int fd, const QByteArray& data, WriteCall write)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write would otherwise loop forever with no errno set.
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

bool AppendWhole(int fd, const QByteArray& bytes, WriteCall write)
{
    struct stat before;
    if (fstat(fd, &before) != 0)
        return false;
    if (WriteAll(fd, bytes, write))
        return true;
    // Saved because fstat and ftruncate below may overwrite errno.
    const int failure = errno;
    struct stat now;
    if (fstat(fd, &now) == 0 && now.st_size > before.st_size)
        while (::ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
        }
    errno = failure;
    return false;
}
