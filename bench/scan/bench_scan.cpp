// Folder scan benchmark in the real main window (offscreen): builds a tree of
// folders (a third of them with two or more PDF files), then times "添加目录"
// from the start of the scan to its last row listed in the window's list,
// beside `find TREE -iname '*.pdf'` on the same tree, and prints both times,
// their ratio and the program's peak memory.
//
//   bench_scan [--folders N] [--runs R] [--work DIR]
//
// Everything is written below DIR (default: a new temporary folder), also the
// run.log that the scan's status messages go to.
#include "../support/BenchWindow.h"

#include "joblist/FolderScan.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    int folders = 100000;
    int runs = 3;
    QString work;
};

Options ParseOptions(const QStringList& args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--folders")
            o.folders = args[i + 1].toInt();
        else if (args[i] == "--runs")
            o.runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--work")
            o.work = args[i + 1];
    }
    return o;
}

void Touch(int dirFd, const char* name)
{
    const int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

// Fills folder `fd` by its running number: every third folder gets two or three
// PDF files, the others none or one, beside a text file.
bool FillFolder(int fd, int index)
{
    Touch(fd, "notes.txt");
    if (index % 3 == 0) {
        Touch(fd, "a.pdf");
        Touch(fd, "b.PDF");
        if (index % 2 == 0)
            Touch(fd, "c.pdf");
        return true;
    }
    if (index % 3 == 1)
        Touch(fd, "only.pdf");
    return false;
}

// Three levels below the root, 50 x 40 x n; returns the number of job folders.
int BuildTree(const QString& root, int folders)
{
    const int top = 50, middle = 40;
    const int bottom = std::max(1, (folders - top - top * middle) / (top * middle));
    int index = 0, jobs = 0;
    auto make = [&](const QString& path) {
        mkdir(QFile::encodeName(path).constData(), 0755);
        const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        jobs += FillFolder(fd, index++) ? 1 : 0;
        close(fd);
    };
    for (int a = 0; a < top; ++a) {
        const QString pa = root + QString("/top%1").arg(a);
        make(pa);
        for (int b = 0; b < middle; ++b) {
            const QString pb = pa + QString("/mid%1").arg(b);
            make(pb);
            for (int c = 0; c < bottom; ++c)
                make(pb + QString("/leaf%1").arg(c));
        }
    }
    std::printf("tree: %d folders, %d with two or more PDF files\n", index, jobs);
    return jobs;
}

struct ScanTiming {
    double toLastRowMs;
    int rows;
    qint64 worstLateMs;
};

// One scan in a fresh window: from the press to the last row in the list view.
ScanTiming TimeScan(const QString& root, int expectedRows, const QString& work)
{
    Bench::Window window(work);
    Bench::LatenessProbe probe;
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    window->AddFolder(root);
    Bench::WaitFor([&] { return window.ListedRows() >= expectedRows || !window->Scanner().IsRunning(); });
    Bench::WaitFor([&] { return window.ListedRows() >= expectedRows; });
    const double lastRowMs = clock.nsecsElapsed() / 1e6;
    probe.Stop();
    probe.Print("scan");
    return {lastRowMs, window.ListedRows(), probe.Worst()};
}

double TimeFind(const QString& root)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    find.start("find", {root, "-iname", "*.pdf"});
    find.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options options = ParseOptions(app.arguments());
    QTemporaryDir temp(options.work.isEmpty() ? QDir::tempPath() + "/bench_scan-XXXXXX"
                                              : options.work + "/bench_scan-XXXXXX");
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot create a work folder\n");
        return 1;
    }
    const QString root = temp.path() + "/tree";
    QDir().mkpath(root);
    const int expectedRows = BuildTree(root, options.folders);

    TimeFind(root); // both start from a warm cache
    std::vector<double> scanRow, find;
    int rows = 0;
    for (int run = 0; run < options.runs; ++run) {
        const ScanTiming t = TimeScan(root, expectedRows, temp.path());
        scanRow.push_back(t.toLastRowMs);
        rows = t.rows;
        find.push_back(TimeFind(root));
    }

    const double s = Median(scanRow), f = Median(find);
    std::printf("rows listed:            %d (expected %d)\n", rows, expectedRows);
    std::printf("scan to last row:       %.1f ms (median of %d, in the main window)\n", s, options.runs);
    std::printf("find -iname '*.pdf':    %.1f ms\n", f);
    std::printf("ratio scan/find:        %.2f (target <= 1.5)\n", s / f);
    std::printf("peak memory (max RSS):  %.1f MiB\n", Bench::PeakRssMiB());
    return rows == expectedRows ? 0 : 1;
}
