/*
 * Wraps flock on a borrowed descriptor. TryLock polls a non-blocking lock every 5 ms until it
 * succeeds or waitMs has passed. The lock is released by Unlock, by destruction or by being moved
 * over.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <ctime>
#include <sys/file.h>

FileLock::~FileLock()
{
    Unlock();
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        Unlock();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

FileLock FileLock::TryLock(int fd, Mode mode, int waitMs)
{
    FileLock lock;
    if (fd < 0)
        return lock;
    const int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (int waited = 0;; waited += 5) {
        if (flock(fd, op) == 0) {
            lock.m_fd = fd;
            return lock;
        }
        // Errors other than a held lock or an interrupt end the attempt at once; with waitMs 0
        // only one try is made.
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs)
            return lock;
        const timespec step{0, 5 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

void FileLock::Unlock()
{
    if (m_fd >= 0)
        flock(m_fd, LOCK_UN);
    m_fd = -1;
}
