// The scan under stress: trees deeper than any thread stack or path limit, and a
// window that goes away while the scan runs.
#include <QCoreApplication>
#include "ScanFixture.h"

#include "support/Pump.h"

#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ScanDepth = ScanFixture;
using ScanClosing = ScanFixture;

namespace {

// Builds root/name/name/.../name `depth` levels deep, relative to open
// descriptors so that no path limit applies, with two PDF files at the levels in
// `withPdfs`.
void MakeDeepChain(const QString& root, int depth, const QList<int>& withPdfs, const char* name = "d")
{
    int fd = open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(mkdirat(fd, name, 0755), 0) << level;
        const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(child, 0) << level;
        fd = child;
        if (withPdfs.contains(level))
            for (const char* name : {"1.pdf", "2.pdf"})
                close(openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    close(fd);
}

QString ChainPath(const QString& root, int level)
{
    return root + QString("/d").repeated(level);
}

} // namespace

TEST_F(ScanDepth, TenThousandLevelsAreWalkedInPostOrder)
{
    constexpr int kDepth = 10000;
    MakeDeepChain(Root(), kDepth, {1, 5000, kDepth});
    // A second branch at level 100: whichever branch comes first is deep
    // enough that the walk has to find its way back to level 100 for the other.
    const QString fork = ChainPath(Root(), 100);
    MakeDeepChain(fork, 200, {200}, "x");
    const QString forkLeaf = fork + QString("/x").repeated(200);

    const bool scanned = RunScan(Root());
    // QTemporaryDir cannot remove a tree past the path limit; rm walks it relatively.
    const auto removeTree = qScopeGuard([&] { QProcess::execute("rm", {"-rf", "--", Root() + "/d"}); });
    ASSERT_TRUE(scanned);
    QStringList paths = Column(COL_PATH);
    const qsizetype forkRow = paths.indexOf(forkLeaf);
    ASSERT_GE(forkRow, 0);
    EXPECT_LT(forkRow, paths.size() - 1) << "level 1 comes after everything below it";
    paths.removeAt(forkRow);
    EXPECT_EQ(paths, (QStringList{ChainPath(Root(), kDepth), ChainPath(Root(), 5000), ChainPath(Root(), 1)}));
    const QStringList shown = Shown();
    EXPECT_EQ(shown.count(Reported("d", kNoPdf)), kDepth - 3);
    EXPECT_EQ(shown.count(Reported("x", kNoPdf)), 199);
    EXPECT_EQ(shown.last(), kScanDone);
}

TEST_F(ScanClosing, DestroyingTheScannerStopsAndJoinsTheWalk)
{
    // The scan is destroyed while the UI thread serves no events, and while it
    // serves them and the list view follows the scan.
    enum class Case { NoEventsServed, WhileServing };
    for (Case c : {Case::NoEventsServed, Case::WhileServing}) {
        SCOPED_TRACE(int(c));
        QTemporaryDir big;
        constexpr int kFolders = 4000;
        for (int i = 0; i < kFolders; ++i)
            ASSERT_TRUE(QDir().mkpath(big.path() + QString("/f%1").arg(i)));
        for (int i = 0; i < kFolders; ++i)
            for (const char* name : {"/1.pdf", "/2.pdf"})
                WriteAll(big.path() + QString("/f%1").arg(i) + name, {});

        JobList list;
        StatusLine line;
        auto scan = std::make_unique<FolderScanner>(list, line);
        ASSERT_EQ(scan->OnAddFolder(big.path()), FolderScanner::AddResult::Started);
        if (c == Case::WhileServing)
            // The store, not the view: the view shows rows only every 100 ms,
            // by when the walk may be over.
            ASSERT_TRUE(PumpUntil([&] { return list.Store().RowCount() >= 20; }, 30000));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // let it reach InsertJob
        scan.reset(); // must return: the test would hang otherwise
        EXPECT_LT(list.Store().RowCount(), kFolders);
        EXPECT_EQ(line.Text(), kScanStopped);
        QCoreApplication::processEvents(); // a late end message must find nothing to crash on
    }
}
