#pragma once
#include <QString>

// Advisory locks (flock) stand in for exclusive and shared-read opens: cooperating
// writers and readers exclude each other; a refused lock means "cannot open".
class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    // Locks the open descriptor `fd` (not owned) without waiting, or retrying
    // for up to `waitMs` milliseconds.
    static FileLock TryLock(int fd, Mode mode, int waitMs = 0);
    bool IsLocked() const { return m_fd >= 0; }
    void Unlock();

private:
    int m_fd = -1;
};
