// Runs the merge scheduler over a job list with the fake merge program ending at
// once and prints the cost per job, the peak memory, and how late the UI
// thread's event loop got while the workers ran (a 10 ms timer measures it).
//
//   bench_scheduler [rows=2000] [workers=100]
//
// Each job shows about 1.1 s of fixed display (the fast count, then one second
// of "生成PDF"), so the run lasts about rows / workers × 2.1 s plus the staggered
// start of the workers.
#include "app/StatusLine.h"
#include "common/ModulePath.h"
#include "joblist/JobList.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"
#include "merge/MergeScheduler.h"
#include "settings/SettingStruct.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool PrepareJobs(const QString& root, JobList& jobs, int rows)
{
    for (int i = 0; i < rows; ++i) {
        const QString folder = root + QStringLiteral("/in/job%1").arg(i, 4, 10, QLatin1Char('0'));
        if (!QDir().mkpath(folder))
            return false;
        for (int p = 0; p < 2; ++p) {
            QFile pdf(folder + QStringLiteral("/p%1.pdf").arg(p));
            if (!pdf.open(QIODevice::WriteOnly))
                return false;
            pdf.write("%PDF-1.4\n");
        }
        jobs.InsertJob(QStringLiteral("job%1").arg(i, 4, 10, QLatin1Char('0')), folder, QString(), QStringLiteral("等待"));
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int workers = argc > 2 ? std::atoi(argv[2]) : 100;

    QTemporaryDir root;
    SetModuleDirForTesting(root.path());
    if (!QFile::link(QStringLiteral(VM_BIN_DIR "/fake_tolvax"), root.path() + QStringLiteral("/tolvax"))) {
        std::fprintf(stderr, "fake_tolvax not found in %s\n", VM_BIN_DIR);
        return 1;
    }

    JobList jobs;
    StatusLine status;
    SettingStruct setting;
    setting.SetSavePath(root.path() + QStringLiteral("/out"));
    QDir().mkpath(setting.SavePath());
    setting.MergeThreadCount = static_cast<unsigned>(workers);
    if (!PrepareJobs(root.path(), jobs, rows))
        return 1;

    // A shown view, so every cell write repaints as in the program.
    CListCtrl_SortItemsEx view;
    view.setModel(jobs.Model());
    view.resize(760, 500);
    view.show();

    ThreadFlagWord importFlags{0};
    MergeScheduler scheduler(jobs, setting, status, importFlags);

    std::vector<qint64> lateness;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        lateness.push_back(std::max<qint64>(0, sinceTick.elapsed() - 10));
        sinceTick.restart();
    });

    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const double childBefore = CpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    QObject::connect(&scheduler, &MergeScheduler::RunFinished, &app, &QCoreApplication::quit);
    sinceTick.start();
    probe.start(10);
    scheduler.OnStartMerge();
    app.exec();
    probe.stop();

    const double seconds = wall.elapsed() / 1000.0;
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double childCpu = CpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const int done = jobs.CountDoneJobs();
    std::sort(lateness.begin(), lateness.end());
    auto percentile = [&](double p) {
        return lateness.empty() ? 0 : lateness[std::min(lateness.size() - 1, size_t(p * lateness.size()))];
    };
    const qint64 worst = lateness.empty() ? 0 : lateness.back();
    const auto over50 = std::count_if(lateness.begin(), lateness.end(), [](qint64 l) { return l > 50; });

    std::printf("rows %d, workers %d, merged %d, wall %.1f s\n", rows, workers, done, seconds);
    std::printf("program CPU %.2f s = %.2f ms per job (merge program runs: %.2f s)\n", cpu, 1000.0 * cpu / rows,
                childCpu);
    std::printf("peak memory (max RSS) %.1f MiB\n", PeakRssKiB() / 1024.0);
    std::printf("UI event loop lateness over %zu ticks: median %lld ms, p99 %lld ms, worst %lld ms, %lld ticks > 50 ms\n",
                lateness.size(), static_cast<long long>(percentile(0.5)), static_cast<long long>(percentile(0.99)),
                static_cast<long long>(worst), static_cast<long long>(over50));
    std::printf("target (no event waits longer than 50 ms): %s\n", worst <= 50 ? "met" : "NOT met");
    SetModuleDirForTesting(QString());
    return done == rows ? 0 : 2;
}
