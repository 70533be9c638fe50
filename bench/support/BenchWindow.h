#pragma once
// The real main window for benchmarks: offscreen, a temporary module folder
// with the fake merge program as its tool, no update request, every question
// answered No. Plus the figures the benchmarks print.
#include "app/ui/CVellumarkDlg.h"
#include "common/ModulePath.h"
#include "common/ServeEvents.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"
#include "platform/ui/MessageBoxes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace Bench {

inline double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
    LatenessProbe()
    {
        m_probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_probe, &QTimer::timeout, [this] {
            m_lateness.push_back(std::max<qint64>(0, m_sinceTick.elapsed() - kPeriodMs));
            m_sinceTick.restart();
        });
    }
    void Start()
    {
        m_lateness.clear();
        m_sinceTick.start();
        m_probe.start(kPeriodMs);
    }
    void Stop()
    {
        // The time since the last tick counts too: a loop blocked to the end.
        if (m_probe.isActive())
            m_lateness.push_back(std::max<qint64>(0, m_sinceTick.elapsed() - kPeriodMs));
        m_probe.stop();
        std::sort(m_lateness.begin(), m_lateness.end());
    }
    qint64 Percentile(double p) const
    {
        return m_lateness.empty() ? 0 : m_lateness[std::min(m_lateness.size() - 1, size_t(p * m_lateness.size()))];
    }
    qint64 Worst() const { return m_lateness.empty() ? 0 : m_lateness.back(); }
    void Print(const char* what) const
    {
        std::printf("%s: event loop lateness over %zu ticks: median %lld ms, p99 %lld ms, worst %lld ms\n", what,
                    m_lateness.size(), static_cast<long long>(Percentile(0.5)),
                    static_cast<long long>(Percentile(0.99)), static_cast<long long>(Worst()));
    }

private:
    static constexpr int kPeriodMs = 10;
    QTimer m_probe;
    QElapsedTimer m_sinceTick;
    std::vector<qint64> m_lateness;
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
