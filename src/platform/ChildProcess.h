#pragma once
#include "common/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

// A child process started from an argument vector: no shell, no quoting, its
// standard input and output on /dev/null, its standard error on a pipe the
// parent reads, and no other descriptor inherited. The program and every
// argument are passed as EncodePath gives them, so a path argument names its
// file byte for byte. The child is killed when the thread that started it
// ends (so also when this process is killed outright): start it from a thread
// that outlives it, as the object's owner does by waiting for or killing it.
//
// The standard error pipe is read without blocking whenever WaitForEnd runs,
// so the child never stalls on a full pipe. Its first kErrorOutputHead bytes
// and its last kErrorOutputTail bytes are kept, what lies between is
// discarded: a program's first error comes early, and the line a failing
// merge program ends with (a path of up to 4 KiB, escaped) comes last, however
// many warnings came before it.
class ChildProcess {
public:
    static constexpr int kErrorOutputHead = 4096;
    static constexpr int kErrorOutputTail = 16384;

    // Starts `program` with `arguments`; nullptr when it cannot be started
    // (missing, not executable).
    static std::unique_ptr<ChildProcess> Start(const QString& program, const QStringList& arguments);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits on `clock` until the child has ended (true), `deadline` has come
    // or a stop is asked in `stop` (false). Its end is seen at once.
    bool WaitForEnd(Clock& clock, Clock::Time deadline, const ThreadFlagWord* stop = nullptr);
    // Ends the child at once (SIGKILL) and reaps it.
    void Kill();
    bool HasEnded() const { return m_ended; }
    int ExitCode() const { return m_exitCode; }
    pid_t Pid() const { return m_pid; }
    // What the child wrote to its standard error so far: all of it, or when it
    // was more than the head and tail hold, the head, a line break and the tail.
    QByteArray ErrorOutput() const;

private:
    ChildProcess(pid_t pid, int pidfd, int errorFd) : m_pid(pid), m_pidfd(pidfd), m_errorFd(errorFd) {}
    bool Reap(bool block);
    // Reads what the error pipe holds now; closes it at end of file.
    void DrainErrorOutput();
    void CloseErrorPipe();
    void KeepErrorOutput(const char* data, qsizetype size);

    pid_t m_pid;
    int m_pidfd;
    int m_errorFd;
    QByteArray m_errorOutput; // the head
    QByteArray m_errorTail;   // what came after the head; its end is the tail
    bool m_errorDropped = false;
    bool m_ended = false;
    int m_exitCode = -1;
};
