// A merge run in the real main window (offscreen) with the fake merge program
// ending at once, twice over the same rows: the first run prints the program's
// CPU per job (by thread) with nothing of the bench's own on the window's
// thread; the second prints how late the window's event loop got while the
// workers ran (a 10 ms timer measures it; ticks more than 20 ms late are listed
// with their moment) and the CPU again, the timer's wakes included. Both check
// that every row was merged exactly once; then the peak memory.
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
#include <map>
#include <utility>
#include <vector>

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
                       JobState::Waiting());
    }
    return true;
}

// Back to the start for another run: every row waiting, no outputs, no runs.
void ResetRun(const QString& root, Bench::Window& window, int rows)
{
    for (int i = 0; i < rows; ++i)
        QFile::remove(JobFolder(root, i) + QStringLiteral("/fake.runs"));
    for (const QString& pdf : QDir(window->Setting().SavePath()).entryList({QStringLiteral("*.pdf")}))
        QFile::remove(window->Setting().SavePath() + QLatin1Char('/') + pdf);
    std::vector<int> all(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        all[static_cast<size_t>(i)] = i;
    window->Jobs().Model()->RequeueRows(all);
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
struct RunFigures {
    bool ended = false;
    double wallSeconds = 0;
    double cpu = 0; // the program's, the bench's stall watcher left out
    double childCpu = 0;
    double windowCpu = 0;
    std::pair<double, double> userSystem;
    std::map<QString, double> liveThreads; // CPU during the run by thread name
    int done = 0;
    int notOnce = 0;
};

// One run over all rows; with a probe, it watches the window's event loop.
RunFigures Run(Bench::Window& window, const QString& root, int rows, Bench::LatenessProbe* probe)
{
    QSignalSpy ended(&*window, &CVellumarkDlg::RunEnded);
    RunFigures f;
    const double cpuBefore = Bench::CpuSeconds(RUSAGE_SELF);
    const auto splitBefore = Bench::CpuSplitSeconds(RUSAGE_SELF);
    const auto threadsBefore = Bench::CpuByThreadName();
    const double childBefore = Bench::CpuSeconds(RUSAGE_CHILDREN);
    const double windowCpuBefore = Bench::ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    if (probe)
        probe->Start();
    window->OnStartMerge();
    // The window's own event loop runs, as in the program, not a loop that
    // wakes every few milliseconds to look at a condition.
    f.ended = ended.count() > 0 || ended.wait(24 * 3600 * 1000);
    if (probe)
        probe->Stop();
    f.wallSeconds = wall.elapsed() / 1000.0;
    f.cpu = Bench::CpuSeconds(RUSAGE_SELF) - cpuBefore - (probe ? probe->WatcherCpuSeconds() : 0.0);
    const auto splitAfter = Bench::CpuSplitSeconds(RUSAGE_SELF);
    f.userSystem = {splitAfter.first - splitBefore.first, splitAfter.second - splitBefore.second};
    for (const auto& [name, after] : Bench::CpuByThreadName()) {
        const auto before = threadsBefore.find(name);
        f.liveThreads[name] = after - (before == threadsBefore.end() ? 0.0 : before->second);
    }
    f.childCpu = Bench::CpuSeconds(RUSAGE_CHILDREN) - childBefore;
    f.windowCpu = Bench::ThreadCpuSeconds() - windowCpuBefore;
    f.done = window->Jobs().CountDoneJobs();
    f.notOnce = RowsNotMergedOnce(root, rows);
    return f;
}

void PrintCpu(const char* what, const RunFigures& f, int rows, double watcherCpu)
{
    std::printf("%s: merged %d, wall %.1f s\n", what, f.done, f.wallSeconds);
    std::printf("  program CPU %.2f s = %.3f ms per job beyond the fixed display (merge program runs: %.2f s)\n",
                f.cpu, 1000.0 * f.cpu / rows, f.childCpu);
    std::printf("  user %.2f s, system %.2f s, the bench's stall watcher (%.2f s) included\n", f.userSystem.first,
                f.userSystem.second, watcherCpu);
    std::printf("  the window's thread %.2f s = %.3f ms per job\n", f.windowCpu, 1000.0 * f.windowCpu / rows);
    double live = 0;
    for (const auto& [name, spent] : f.liveThreads) {
        live += spent;
        if (spent >= 0.005)
            std::printf("  live thread \"%s\": %.2f s\n", qPrintable(name), spent);
    }
    std::printf("  threads ended during the run (the workers): about %.2f s = %.3f ms per job\n", f.cpu - live,
                1000.0 * (f.cpu - live) / rows);
    std::printf("  rows merged exactly once: %d of %d\n", rows - f.notOnce, rows);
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
    std::printf("rows %d, workers %d\n", rows, workers);

    const RunFigures quiet = Run(window, root, rows, nullptr);
    PrintCpu("run 1, the window's thread left to the program", quiet, rows, 0);
    std::printf("  target (CPU per job beyond the fixed display <= 1 ms): %s\n",
                1000.0 * quiet.cpu / rows <= 1.0 ? "met" : "NOT met");

    ResetRun(root, window, rows);
    Bench::WaitFor([&] { return window->Jobs().CountDoneJobs() == 0; });
    Bench::LatenessProbe probe;
    const RunFigures watched = Run(window, root, rows, &probe);
    PrintCpu("run 2, with a 10 ms timer on the window's thread", watched, rows, probe.WatcherCpuSeconds());
    probe.Print("  run 2");
    probe.PrintLateTicks(20);
    std::printf("  target (worst event-loop delay <= 50 ms): %s\n", probe.Worst() <= 50 ? "met" : "NOT met");
    std::printf("peak memory (max RSS) %.1f MiB\n", Bench::PeakRssMiB());
    const bool allOnce = quiet.ended && watched.ended && quiet.done == rows && watched.done == rows
                         && quiet.notOnce == 0 && watched.notOnce == 0;
    return allOnce ? 0 : 2;
}
