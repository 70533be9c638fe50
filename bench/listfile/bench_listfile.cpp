// A large job list in the real main window (offscreen): imports a generated
// list file of N rows and times it to the last row listed, then the export and
// the close-time save of that list, sorting by a header click and ticking all
// rows, each with the window's event-loop delay meanwhile.
//
//   bench_listfile [rows=100000]
#include "../support/BenchWindow.h"

#include "controls/ui/CButtonST.h"
#include "joblist/ListFileManager.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"

#include <QFile>
#include <QHeaderView>
#include <QTest>

#include <cstdio>

namespace {
bool WriteList(const QString& path, int rows)
{
    QByteArray text;
    text.reserve(rows * 64);
    for (int i = 0; i < rows; ++i) {
        // Names in a scrambled order, so sorting moves rows.
        const int key = static_cast<int>((i * 7919LL) % rows);
        text += "job" + QByteArray::number(key) + "$/data/folders/job" + QByteArray::number(i) + "$等待\r\n";
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Runs `act` while the probe watches; prints and returns its wall time in ms.
template <typename F>
double Timed(const char* what, F act)
{
    Bench::LatenessProbe probe;
    probe.Start();
    QElapsedTimer clock;
    clock.start();
    act();
    const double ms = clock.nsecsElapsed() / 1e6;
    // One more turn of the loop, so a blocked loop shows as lateness.
    Bench::WaitFor([&, start = QElapsedTimer()]() mutable {
        if (!start.isValid())
            start.start();
        return start.elapsed() >= 30;
    });
    probe.Stop();
    std::printf("%-28s %8.1f ms   ", what, ms);
    probe.Print("");
    return ms;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;

    Bench::Window window;
    const QString list = window.Dir() + QStringLiteral("/big.list");
    if (!WriteList(list, rows))
        return 1;

    Timed("import to last row listed", [&] {
        window->ImportList(list);
        Bench::WaitFor([&] { return window.ListedRows() == rows && !window->ListFiles().IsImporting(); });
    });
    const QString exported = window.Dir() + QStringLiteral("/exported.list");
    Timed("export (to file written)", [&] {
        window->ListFiles().ExportTo(exported);
        Bench::WaitFor([&] { return !window->ListFiles().IsExporting(); });
    });
    Timed("close-time save", [&] { window->ListFiles().Autosave(); });
    QHeaderView* header = window->ListView()->horizontalHeader();
    Timed("sort (header click)", [&] {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(COL_NAME) + 5, header->height() / 2));
    });
    Timed("tick all (选择)", [&] { window->Button(QStringLiteral("选择"))->click(); });
    std::printf("rows listed %d of %d; exported file %lld bytes; peak memory %.1f MiB\n", window.ListedRows(), rows,
                static_cast<long long>(QFileInfo(exported).size()), Bench::PeakRssMiB());
    return window.ListedRows() == rows ? 0 : 2;
}
