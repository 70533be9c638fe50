#include "platform/ChildProcess.h"

#include "common/PathCodec.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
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

// Opens /dev/null as descriptor `target`; -1 on failure.
int ReopenDevNull(int target, int flags)
{
    const int fd = open("/dev/null", flags);
    if (fd < 0)
        return -1;
    if (fd == target)
        return fd;
    const int r = dup2(fd, target);
    close(fd);
    return r;
}

[[noreturn]] void FailExec(int execFd)
{
    const int error = errno;
    ssize_t ignored = write(execFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// The child between vfork and exec: only async-signal-safe calls, and nothing
// that writes the parent's memory but errno. With
// PR_SET_PDEATHSIG the kernel kills the child when the thread that forked it
// ends, so a merge program never outlives a program killed outright; the
// parent id is checked after it, since the parent may have died before.
[[noreturn]] void ExecChild(const char* path, char* const* argv, int errorFd, int execFd, pid_t parent)
{
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && (old.sa_handler != SIG_IGN || sig == SIGPIPE))
            sigaction(sig, &dflt, nullptr);
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127);

    // The exec pipe moves above 2 first, so setting up 0 to 2 cannot hit it.
    if (execFd <= 2) {
        const int moved = fcntl(execFd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            _exit(127);
        execFd = moved;
    }
    int fd;
    if (errorFd == 2)
        fd = fcntl(2, F_SETFD, 0); // already in place: only close-on-exec goes
    else if (errorFd >= 0)
        fd = dup2(errorFd, 2);
    else
        fd = ReopenDevNull(2, O_WRONLY);
    if (fd < 0 || ReopenDevNull(0, O_RDONLY) < 0 || ReopenDevNull(1, O_WRONLY) < 0)
        FailExec(execFd);
    // Every other descriptor goes; the exec pipe closes on exec.
    const unsigned pipeFd = static_cast<unsigned>(execFd);
    const bool closed = (pipeFd == 3 || syscall(SYS_close_range, 3u, pipeFd - 1, 0u) == 0)
                        && syscall(SYS_close_range, pipeFd + 1, ~0u, 0u) == 0;
    if (!closed) {
        for (int other = 3; other < 65536; ++other)
            if (other != execFd)
                close(other);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, environ);
    FailExec(execFd);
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
    // Closed by a successful exec; otherwise the child writes its errno here.
    int execPipe[2] = {-1, -1};
    if (pipe2(execPipe, O_CLOEXEC) != 0) {
        if (piped) {
            close(errorPipe[0]);
            close(errorPipe[1]);
        }
        return nullptr;
    }

    // vfork, not fork: a fork copies the page tables of a process with a
    // hundred threads and stalls them all meanwhile, about 10 ms of CPU a
    // job; the child shares the parent's memory until its exec.
    // Signals stay blocked across the vfork, so no handler of this process
    // runs in the child before it has put every handler back to the default.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = getpid();
    const pid_t pid = vfork();
    if (pid == 0)
        ExecChild(path.constData(), argv.data(), piped ? errorPipe[1] : -1, execPipe[1], parent);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(execPipe[1]);
    if (piped)
        close(errorPipe[1]);
    int childErrno = 0;
    ssize_t got;
    do {
        got = read(execPipe[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    close(execPipe[0]);
    if (pid < 0 || got > 0) {
        if (pid > 0) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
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

bool ChildProcess::WaitForEnd(Clock& clock, Clock::Time deadline, const ThreadFlagWord* stop)
{
    for (;;) {
        DrainErrorOutput();
        if (Reap(false)) {
            // What the child wrote before it ended is in the pipe now; a
            // descendant that still holds the pipe is not waited for.
            DrainErrorOutput();
            return true;
        }
        const Clock::Time now = clock.Now();
        if (now >= deadline || (stop && IsStopRequested(*stop)))
            return false;
        // Without pidfd the child's end is looked for every 10 ms.
        const Clock::Time until = m_pidfd >= 0 ? deadline : std::min(deadline, now + std::chrono::milliseconds(10));
        const int watched[] = {m_pidfd, m_errorFd};
        clock.WaitUntil(until, stop, watched);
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
