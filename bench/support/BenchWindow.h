#pragma once
// The real main window for benchmarks: offscreen, a temporary module folder
// with the fake merge program as its tool, no update request, every question
// answered No. Plus the figures the benchmarks print.
#include "app/ActivityLog.h"
#include "app/ui/CVellumarkDlg.h"
#include "common/ModulePath.h"
#include "common/ServeEvents.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"
#include "platform/ui/MessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace Bench {

// User and system CPU seconds apart, to tell computing from kernel work.
inline std::pair<double, double> CpuSplitSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return {usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6};
}

inline double CpuSeconds(int who)
{
    const auto [user, system] = CpuSplitSeconds(who);
    return user + system;
}

// CPU seconds of each live thread of this process, by thread name (threads of
// one name summed).
inline std::map<QString, double> CpuByThreadName()
{
    std::map<QString, double> seconds;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue; // utime and stime are fields 14 and 15 of the whole line
        const QString name = QString::fromUtf8(text.mid(open + 1, close - open - 1));
        seconds[name] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return seconds;
}

// CPU time of the calling thread.
inline double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

inline double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// How late a 10 ms timer on the window's thread fires: the event loop's delay.
class LatenessProbe {
public:
    ~LatenessProbe() { StopWatch(); }
    LatenessProbe()
    {
        m_probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_probe, &QTimer::timeout, [this] { Record(); });
    }
    void Start()
    {
        m_lateness.clear();
        m_lateTicks.clear();
        m_stalls.clear();
        m_sinceStart.start();
        m_sinceTick.start();
        m_probe.start(kPeriodMs);
        StartWatch();
    }
    void Stop()
    {
        // The time since the last tick counts too: a loop blocked to the end.
        if (m_probe.isActive())
            Record();
        m_probe.stop();
        StopWatch();
        std::sort(m_lateness.begin(), m_lateness.end());
    }
    // The ticks later than `minMs`, as (ms since Start at the late tick, lateness).
    const std::vector<std::pair<qint64, qint64>>& LateTicks() const { return m_lateTicks; }
    void PrintLateTicks(qint64 minMs) const
    {
        for (const auto& [at, late] : m_lateTicks)
            if (late > minMs)
                std::printf("  late tick at %lld ms: %lld ms late\n", static_cast<long long>(at),
                            static_cast<long long>(late));
        std::lock_guard lock(m_watchLock);
        for (const std::string& seen : m_stalls)
            std::printf("  window thread %s\n", seen.c_str());
    }
    qint64 Percentile(double p) const
    {
        return m_lateness.empty() ? 0 : m_lateness[std::min(m_lateness.size() - 1, size_t(p * m_lateness.size()))];
    }
    // CPU the stall watcher thread spent: the bench's own, not the program's.
    double WatcherCpuSeconds() const { return m_watcherCpuSeconds; }
    qint64 Worst() const { return m_lateness.empty() ? 0 : m_lateness.back(); }
    void Print(const char* what) const
    {
        std::printf("%s: event loop lateness over %zu ticks: median %lld ms, p99 %lld ms, worst %lld ms\n", what,
                    m_lateness.size(), static_cast<long long>(Percentile(0.5)),
                    static_cast<long long>(Percentile(0.99)), static_cast<long long>(Worst()));
    }

private:
    std::atomic<double> m_watcherCpuSeconds{0};
    static constexpr int kPeriodMs = 10;
    static constexpr qint64 kTracedLatenessMs = 20;
    void Record()
    {
        const qint64 late = std::max<qint64>(0, m_sinceTick.elapsed() - kPeriodMs);
        m_lateness.push_back(late);
        if (late > kTracedLatenessMs)
            m_lateTicks.emplace_back(m_sinceStart.elapsed(), late);
        m_sinceTick.restart();
        m_lastTickMs = m_sinceStart.elapsed();
        if (m_watching)
            m_lastTickCpuNs = WindowCpuNs();
    }
    // A watcher thread looks at the window's thread while a tick is overdue:
    // running (R: busy or waiting for a CPU) or sleeping, and on what.
    void StartWatch()
    {
        m_windowTid = gettid();
        pthread_getcpuclockid(pthread_self(), &m_windowCpuClock);
        m_lastTickCpuNs = WindowCpuNs();
        m_lastTickMs = 0;
        m_watching = true;
        m_watcher = std::thread([this] {
            qint64 reportedTick = -1;
            while (m_watching) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const qint64 now = m_sinceStart.elapsed();
                const qint64 last = m_lastTickMs;
                if (now - last > kWatchStallMs && last != reportedTick) {
                    reportedTick = last;
                    std::lock_guard lock(m_watchLock);
                    const qint64 busyMs = (WindowCpuNs() - m_lastTickCpuNs) / 1000000;
                    m_stalls.push_back("at " + std::to_string(now) + " ms, " + std::to_string(now - last)
                                       + " ms since a tick, " + std::to_string(busyMs)
                                       + " ms of it on a CPU: " + ThreadState(m_windowTid));
                }
            }
            m_watcherCpuSeconds = ThreadCpuSeconds();
        });
    }
    void StopWatch()
    {
        m_watching = false;
        if (m_watcher.joinable())
            m_watcher.join();
    }
    qint64 WindowCpuNs() const
    {
        timespec t{};
        clock_gettime(m_windowCpuClock, &t);
        return t.tv_sec * 1000000000LL + t.tv_nsec;
    }
    static std::string ReadLine(const std::string& path)
    {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }
    static std::string ThreadState(pid_t tid)
    {
        const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
        const std::string stat = ReadLine(dir + "stat");
        const size_t close = stat.rfind(')');
        const std::string state = close == std::string::npos ? "?" : stat.substr(close + 2, 1);
        return "state " + state + ", wchan " + ReadLine(dir + "wchan");
    }
    static constexpr qint64 kWatchStallMs = 40;
    pid_t m_windowTid = 0;
    clockid_t m_windowCpuClock{};
    std::atomic<qint64> m_lastTickCpuNs{0};
    std::atomic<qint64> m_lastTickMs{0};
    std::atomic<bool> m_watching{false};
    std::thread m_watcher;
    mutable std::mutex m_watchLock;
    std::vector<std::string> m_stalls;

    QTimer m_probe;
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceTick;
    std::vector<qint64> m_lateness;
    std::vector<std::pair<qint64, qint64>> m_lateTicks;
};

// Serves events as the program's event loop does (sleeping while none come)
// until `done` holds; the wall time in ms.
template <typename F>
double WaitFor(F done)
{
    QElapsedTimer clock;
    clock.start();
    ServeEventsUntil(done, std::numeric_limits<int>::max());
    return clock.nsecsElapsed() / 1e6;
}

class Window {
public:
    explicit Window(const QString& workParent = QString())
        : m_module(workParent.isEmpty() ? QDir::tempPath() + "/vm_bench-XXXXXX" : workParent + "/vm_bench-XXXXXX")
    {
        qputenv("VELLUMARK_UPDATE_URL", "");
        qputenv("VELLUMARK_NO_POWEROFF", "1");
        SetModuleDirForTesting(m_module.path());
        QFile::link(QStringLiteral(VM_BIN_DIR "/fake_tolvax"), m_module.path() + "/tolvax");
        MessageBoxes::SetHandlerForTesting([](const MessageBoxes::Request&) { return false; });
        m_window = std::make_unique<CVellumarkDlg>();
        m_window->OnInitDialog();
        m_window->show();
    }
    ~Window()
    {
        m_window->RunCloseSequence(false);
        m_window.reset();
        ActivityLog::Flush(); // before the folder of run.log goes
        MessageBoxes::SetHandlerForTesting({});
        SetModuleDirForTesting(QString());
    }
    CVellumarkDlg& operator*() { return *m_window; }
    CVellumarkDlg* operator->() { return m_window.get(); }
    QString Dir() const { return m_module.path(); }
    // Rows the list view shows.
    int ListedRows() { return m_window->ListView()->model()->rowCount(); }

private:
    QTemporaryDir m_module;
    std::unique_ptr<CVellumarkDlg> m_window;
};

} // namespace Bench
