#include "platform/ChildProcess.h"

#include "common/PathCodec.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern char** environ;

namespace {
int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

qint64 MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int PollRetrying(pollfd* fds, nfds_t count, int milliseconds)
{
    int r;
    do {
        r = poll(fds, count, milliseconds);
    } while (r < 0 && errno == EINTR);
    return r;
}
} // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const QString& program, const QStringList& arguments)
{
    const QByteArray path = EncodePath(program);
    if (access(path.constData(), X_OK) != 0)
        return nullptr;

    std::vector<QByteArray> storage;
    storage.push_back(path);
    for (const QString& arg : arguments)
        storage.push_back(EncodePath(arg));
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The parent's end never blocks; the child's end becomes its fd 2 (dup2
    // clears close-on-exec there) before fds 0 and 1 are opened, in case the
    // pipe got one of those numbers, and closes with everything above 2.
    // Without a pipe the child still runs, with its errors on /dev/null.
    int errorPipe[2] = {-1, -1};
    const bool piped = pipe2(errorPipe, O_CLOEXEC) == 0;
    if (piped)
        fcntl(errorPipe[0], F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped)
        posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigmask(&attr, &noMask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (piped)
        close(errorPipe[1]);
    if (rc != 0) {
        if (piped)
            close(errorPipe[0]);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, OpenPidFd(pid), errorPipe[0]));
}

ChildProcess::~ChildProcess()
{
    if (!m_ended)
        Kill();
    if (m_pidfd >= 0)
        close(m_pidfd);
    CloseErrorPipe();
}

void ChildProcess::CloseErrorPipe()
{
    if (m_errorFd >= 0)
        close(m_errorFd);
    m_errorFd = -1;
}

void ChildProcess::DrainErrorOutput()
{
    // A few reads per call, so a child that writes without pause cannot hold
    // the caller past its wait.
    char buffer[4096];
    for (int reads = 0; reads < 64 && m_errorFd >= 0; ++reads) {
        const ssize_t n = read(m_errorFd, buffer, sizeof buffer);
        if (n > 0) {
            KeepErrorOutput(buffer, n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            CloseErrorPipe();
        } else if (errno != EINTR) {
            return; // nothing more for now
        }
    }
}

void ChildProcess::KeepErrorOutput(const char* data, qsizetype size)
{
    const qsizetype toHead = std::min<qsizetype>(kErrorOutputHead - m_errorOutput.size(), size);
    m_errorOutput.append(data, toHead);
    if (toHead == size)
        return;
    m_errorTail.append(data + toHead, size - toHead);
    // Cut back now and then, not on every read.
    if (m_errorTail.size() > 2 * kErrorOutputTail) {
        m_errorTail.remove(0, m_errorTail.size() - kErrorOutputTail);
        m_errorDropped = true;
    }
}

QByteArray ChildProcess::ErrorOutput() const
{
    if (!m_errorDropped && m_errorTail.size() <= kErrorOutputTail)
        return m_errorOutput + m_errorTail;
    return m_errorOutput + '\n' + m_errorTail.right(kErrorOutputTail);
}

bool ChildProcess::Reap(bool block)
{
    if (m_ended)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_ended = true;
        m_exitCode = (r == m_pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    }
    return m_ended;
}

bool ChildProcess::WaitForEnd(int milliseconds)
{
    const qint64 deadline = MonotonicMs() + milliseconds;
    for (;;) {
        DrainErrorOutput();
        if (Reap(false)) {
            // What the child wrote before it ended is in the pipe now; a
            // descendant that still holds the pipe is not waited for.
            DrainErrorOutput();
            return true;
        }
        const qint64 left = deadline - MonotonicMs();
        if (left <= 0)
            return false;
        // Without pidfd the child's end is looked for every 10 ms.
        pollfd watched[2];
        nfds_t count = 0;
        if (m_pidfd >= 0)
            watched[count++] = {m_pidfd, POLLIN, 0};
        if (m_errorFd >= 0)
            watched[count++] = {m_errorFd, POLLIN, 0};
        const int step = m_pidfd >= 0 ? static_cast<int>(left) : static_cast<int>(std::min<qint64>(left, 10));
        PollRetrying(watched, count, step);
    }
}

void ChildProcess::Kill()
{
    if (m_ended)
        return;
    ::kill(m_pid, SIGKILL);
    Reap(true);
    DrainErrorOutput();
}
