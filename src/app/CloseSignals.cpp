/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal. The handler records the first signal number
 * and writes one byte into a socket pair. A socket notifier on the other end drains it and emits
 * Requested from the event loop.
 */
#include "app/CloseSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop.
int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_firstSignal{0};

// Async-signal-safe.
void OnCloseSignal(int sig)
{
    const int savedErrno = errno;
    // The exchange fails when a signal is already recorded, so any later close signal ends the
    // process with 128 + its number, e.g. 130 for SIGINT (2).
    int expected = 0;
    if (!g_firstSignal.compare_exchange_strong(expected, sig))
        _exit(128 + sig);
    const unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

bool InstallHandlers()
{
    // The pair is made only once, and it is non-blocking so the handler's write never stalls.
    if (g_signalPipe[0] < 0
        && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : kCloseSignals)
        sigaddset(&action.sa_mask, sig); // one handler at a time
    action.sa_flags = SA_RESTART;
    for (const int sig : kCloseSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
    return true;
}
} // namespace

CloseSignals::CloseSignals(QObject* parent)
    : QObject(parent)
{
    if (!InstallHandlers())
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char byte;
        // Reads until the socket is empty, so the notifier does not fire again for bytes already
        // seen.
        while (::read(g_signalPipe[0], &byte, 1) > 0) {
        }
        emit Requested();
    });
}

CloseSignals::~CloseSignals() = default;

int CloseSignals::First()
{
    return g_firstSignal.load();
}

int CloseSignals::ExitStatus(int status)
{
    const int sig = First();
    return sig ? 128 + sig : status;
}
