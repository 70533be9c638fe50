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
}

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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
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
    if (rc != 0)
        return nullptr;
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, OpenPidFd(pid)));
}

ChildProcess::~ChildProcess()
{
    if (!m_ended)
        Kill();
    if (m_pidfd >= 0)
        close(m_pidfd);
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
    if (Reap(false))
        return true;
    if (m_pidfd >= 0) {
        pollfd p{m_pidfd, POLLIN, 0};
        int r;
        do {
            r = poll(&p, 1, milliseconds);
        } while (r < 0 && errno == EINTR);
        return Reap(false);
    }
    // Without pidfd: look every 10 ms.
    for (int waited = 0; waited < milliseconds; waited += 10) {
        const timespec step{0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
        if (Reap(false))
            return true;
    }
    return Reap(false);
}

void ChildProcess::Kill()
{
    if (m_ended)
        return;
    ::kill(m_pid, SIGKILL);
    Reap(true);
}
