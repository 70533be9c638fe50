#pragma once
#include <unistd.h>

#include <utility>

// An open file descriptor that closes itself; -1 holds none. Moving hands the
// descriptor on, so a function can take one over or give one back.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    // Gives the descriptor up without closing it (to fdopendir, say).
    int Release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held and holds `fd` instead.
    void Reset(int fd = -1)
    {
        if (m_fd >= 0 && m_fd != fd)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};
