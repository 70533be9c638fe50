// A merge run in the real main window (offscreen) with the fake merge program
// ending at once: prints the program's CPU per job (and the window thread's
// share), the peak memory, how late the window's event loop got while the
// workers ran (a 10 ms timer measures it; ticks more than 20 ms late are listed
// with their moment), and whether every row was merged exactly once.
//
//   bench_scheduler [rows=2000] [workers=100]
//
// Each job shows about 1.1 s of fixed display (the fast count, then one second
// of "生成PDF"), which costs no CPU; what the program spends beyond it is the
// cost per job.
#include "../support/BenchWindow.h"

#include "merge/MergeScheduler.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <cstdio>

namespace {
QString JobFolder(const QString& root, int i)
{
    return root + QStringLiteral("/in/job%1").arg(i, 5, 10, QLatin1Char('0'));
}

bool PrepareJobs(const QString& root, JobList& jobs, int rows)
{
    for (int i = 0; i < rows; ++i) {
        const QString folder = JobFolder(root, i);
        if (!QDir().mkpath(folder))
            return false;
        for (int p = 0; p < 2; ++p) {
            QFile pdf(folder + QStringLiteral("/p%1.pdf").arg(p));
            if (!pdf.open(QIODevice::WriteOnly))
                return false;
            pdf.write("%PDF-1.4\n");
        }
        jobs.InsertJob(QStringLiteral("job%1").arg(i, 5, 10, QLatin1Char('0')), folder, QString(),
                       JobStatus::Waiting());
    }
    return true;
}

// Rows whose folder saw other than exactly one run of the merge program.
int RowsNotMergedOnce(const QString& root, int rows)
{
    int wrong = 0;
    for (int i = 0; i < rows; ++i) {
        QFile runs(JobFolder(root, i) + QStringLiteral("/fake.runs"));
        const QByteArray text = runs.open(QIODevice::ReadOnly) ? runs.readAll() : QByteArray();
        wrong += text.count('\n') == 1 ? 0 : 1;
    }
    return wrong;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int workers = argc > 2 ? std::atoi(argv[2]) : 100;

    Bench::Window window;
    const QString root = window.Dir();
    window->Setting().SetSavePath(root + QStringLiteral("/out"));
    QDir().mkpath(window->Setting().SavePath());
    window->Setting().MergeThreadCount = static_cast<unsigned>(workers);
    if (!PrepareJobs(root, window->Jobs(), rows))
        return 1;
    Bench::WaitFor([&] { return window.ListedRows() == rows; });

    QSignalSpy ended(&*window, &CVellumarkDlg::RunEnded);
    Bench::LatenessProbe probe;
    const double cpuBefore = Bench::CpuSeconds(RUSAGE_SELF);
    const auto splitBefore = Bench::CpuSplitSeconds(RUSAGE_SELF);
    const auto threadsBefore = Bench::CpuByThreadName();
    const double childBefore = Bench::CpuSeconds(RUSAGE_CHILDREN);
    const double windowCpuBefore = Bench::ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    probe.Start();
    window->OnStartMerge();
    // The window's own event loop runs, as in the program, not a loop that
    // wakes every few milliseconds to look at a condition.
    if (ended.count() == 0 && !ended.wait(24 * 3600 * 1000))
        return 3;
    probe.Stop();

    const double seconds = wall.elapsed() / 1000.0;
    // The bench's stall watcher is no part of the program.
    const double cpu = Bench::CpuSeconds(RUSAGE_SELF) - cpuBefore - probe.WatcherCpuSeconds();
    const auto splitAfter = Bench::CpuSplitSeconds(RUSAGE_SELF);
    const auto threadsAfter = Bench::CpuByThreadName();
    const double childCpu = Bench::CpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const double windowCpu = Bench::ThreadCpuSeconds() - windowCpuBefore;
    const int done = window->Jobs().CountDoneJobs();
    const int notOnce = RowsNotMergedOnce(root, rows);

    std::printf("rows %d, workers %d, merged %d, wall %.1f s\n", rows, workers, done, seconds);
    std::printf("program CPU %.2f s = %.3f ms per job beyond the fixed display (target <= 1 ms; merge program runs: "
                "%.2f s)\n",
                cpu, 1000.0 * cpu / rows, childCpu);
    std::printf("  user %.2f s, system %.2f s, including the bench's stall watcher (%.2f s, not counted above)\n",
                splitAfter.first - splitBefore.first, splitAfter.second - splitBefore.second,
                probe.WatcherCpuSeconds());
    std::printf("  of which the window's thread %.2f s = %.3f ms per job\n", windowCpu, 1000.0 * windowCpu / rows);
    double liveThreads = 0;
    for (const auto& [name, after] : threadsAfter) {
        const auto before = threadsBefore.find(name);
        const double spent = after - (before == threadsBefore.end() ? 0.0 : before->second);
        liveThreads += spent;
        if (spent >= 0.005)
            std::printf("  live thread \"%s\": %.2f s\n", qPrintable(name), spent);
    }
    std::printf("  threads ended during the run (the workers): about %.2f s = %.3f ms per job\n",
                cpu - liveThreads, 1000.0 * (cpu - liveThreads) / rows);
    std::printf("peak memory (max RSS) %.1f MiB\n", Bench::PeakRssMiB());
    probe.Print("run");
    probe.PrintLateTicks(20);
    std::printf("target (worst event-loop delay <= 50 ms): %s\n", probe.Worst() <= 50 ? "met" : "NOT met");
    std::printf("rows merged exactly once: %d of %d\n", rows - notOnce, rows);
    return done == rows && notOnce == 0 ? 0 : 2;
}
