#pragma once
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

// A child process started from an argument vector: no shell, no quoting, its
// standard streams on /dev/null and no other descriptor inherited. The program
// and every argument are passed as EncodePath gives them, so a path argument
// names its file byte for byte.
class ChildProcess {
public:
    // Starts `program` with `arguments`; nullptr when it cannot be started
    // (missing, not executable).
    static std::unique_ptr<ChildProcess> Start(const QString& program, const QStringList& arguments);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to `milliseconds` for the child to end; true once it has ended.
    bool WaitForEnd(int milliseconds);
    // Ends the child at once (SIGKILL) and reaps it.
    void Kill();
    bool HasEnded() const { return m_ended; }
    int ExitCode() const { return m_exitCode; }
    pid_t Pid() const { return m_pid; }

private:
    explicit ChildProcess(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    bool Reap(bool block);

    pid_t m_pid;
    int m_pidfd;
    bool m_ended = false;
    int m_exitCode = -1;
};
