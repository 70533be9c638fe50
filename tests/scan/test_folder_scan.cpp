/*
 * Tests of FolderScanner through ScanFixture: which folders become jobs, which are reported as
 * having no PDF or only one, and in what order rows and reports arrive. They also cover folders
 * already listed, links, a root with a trailing slash, one scan at a time, undecodable names and
 * paths past PATH_MAX. Each test builds a tree, runs a scan, then compares the model's columns,
 * the shown texts and run.log.
 */
#include "ScanFixture.h"

#include "common/PathCodec.h"
#include "joblist/FolderWalk.h"
#include "support/RawNames.h"

#include <QFile>

#include <climits>

using Scan = ScanFixture;

// Only the first three characters after the last dot are compared, ignoring case. "d.pdfx" gives
// "pdf" and counts, while "f.pdf.bak" gives "bak" and does not; "h." has nothing after the dot.
TEST(PdfRule, ThreeCharactersAfterTheLastDotIgnoringCase)
{
    const struct {
        const char* name;
        bool counts;
    } cases[] = {
        {"a.pdf", true},      {"b.PDF", true},    {"x.Pdf", true},      {"d.pdfx", true},
        {"y.pdfa", true},     {".pdf", true},     {"报告.pdf", true},   {"e.pd", false},
        {"f.pdf.bak", false}, {"pdf", false},     {"z.pdf.txt", false}, {"g.p df", false},
        {"h.", false},        {"i.pdé", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasPdfExtension(QString::fromUtf8(c.name)), c.counts) << c.name;
}

// Case is ignored, so a.pdf and b.PDF make two and the folder qualifies; notes.txt is ignored. A
// qualifying folder is not reported, so only kScanDone is shown.
TEST_F(Scan, FolderWithTwoPdfsBecomesOneWaitingJob)
{
    MakeFolder("docs", {"a.pdf", "b.PDF", "notes.txt"});
    ASSERT_TRUE(RunScan(PathOf("docs")));
    ASSERT_EQ(jobs.Model()->rowCount(), 1);
    EXPECT_EQ(Column(COL_NAME), QStringList{"docs"});
    EXPECT_EQ(Column(COL_PATH), QStringList{PathOf("docs")});
    EXPECT_EQ(Column(COL_OUTPUT), QStringList{QString()});
    EXPECT_EQ(Column(COL_STATUS), QStringList{"等待"});
    EXPECT_EQ(Shown(), QStringList{kScanDone});
    // Each log entry ends in CRLF.
    EXPECT_TRUE(RunLog().contains(kScanDone + "\r\n"));
}

TEST_F(Scan, FoldersWithFewerThanTwoPdfsAreReportedAndRemembered)
{
    const struct {
        const char* folder;
        QStringList files;
        QString text;
    } cases[] = {
        {"one", {"only.pdf", "z.pdf.txt"}, kOnePdf},
        {"none", {"readme.txt"}, kNoPdf},
        {"subonly", {}, kNoPdf}, // a PDF in a subfolder counts for that folder only
    };
    // Created before the loop reaches "subonly", so that folder's own mkpath finds it already
    // there.
    MakeFolder("subonly/inner", {"x.pdf"});
    for (const auto& c : cases) {
        MakeFolder(c.folder, c.files);
        ASSERT_TRUE(RunScan(PathOf(c.folder)));
        EXPECT_EQ(jobs.Model()->rowCount(), 0) << c.folder;
        const QString line = Reported(c.folder, c.text);
        EXPECT_TRUE(Shown().contains(line)) << line.toStdString();
        // In run.log the line follows the 信息 label, each on its own CRLF-ended line.
        EXPECT_TRUE(RunLog().contains("\r\n信息\r\n" + line + "\r\n")) << line.toStdString();
        // A folder that was only reported is still remembered as listed.
        EXPECT_EQ(scanner->OnAddFolder(PathOf(c.folder)), FolderScanner::AddResult::AlreadyListed);
    }
    // Composed as name, space, text, trailing space.
    EXPECT_EQ(Reported("one", kOnePdf), QStringLiteral("one 该目录仅有1个pdf文件 "));
}

// Post-order: b is a child of a, so b's row comes first. The root holds no PDF, so its report
// comes after everything below it and just before kScanDone.
TEST_F(Scan, RowsArriveDeepestFirstAndTheRootIsReportedLast)
{
    MakeFolder("a", {"1.pdf", "2.pdf", "3.pdf"});
    MakeFolder("a/b", {"1.pdf", "2.pdf"});
    ASSERT_TRUE(RunScan(Root()));
    EXPECT_EQ(Column(COL_NAME), (QStringList{"b", "a"}));
    EXPECT_EQ(Column(COL_PATH), (QStringList{PathOf("a/b"), PathOf("a")}));
    const QString rootName = Root().mid(Root().lastIndexOf('/') + 1);
    EXPECT_EQ(Shown(), (QStringList{Reported(rootName, kNoPdf), kScanDone}));
}

// a is already listed after the first scan, so scanning the root adds only c and does not report a
// again.
TEST_F(Scan, ParentOfAListedFolderAddsOnlyTheNewOnes)
{
    MakeFolder("a", {"1.pdf", "2.pdf"});
    MakeFolder("c", {"1.pdf", "2.pdf"});
    ASSERT_TRUE(RunScan(PathOf("a")));
    ASSERT_TRUE(RunScan(Root()));
    EXPECT_EQ(Column(COL_PATH), (QStringList{PathOf("a"), PathOf("c")}));
    EXPECT_FALSE(Shown().contains(Reported("a", kNoPdf)));
}

// mixed counts x.PDF and y.pdfa, two in all; one counts only x.PDF. dirnamed has a.pdf and a
// folder named sub.pdf, so one; .hidden counts both .a.pdf and b.pdf.
TEST_F(Scan, CountsOnlyMatchingFilesAndWalksHiddenFolders)
{
    MakeFolder("mixed", {"x.PDF", "y.pdfa", "z.pdf.txt"});
    MakeFolder("one", {"x.PDF", "z.pdf.txt"});
    MakeFolder("dirnamed/sub.pdf");
    MakeFolder("dirnamed", {"a.pdf"});
    MakeFolder(".hidden", {".a.pdf", "b.pdf"});
    ASSERT_TRUE(RunScan(Root()));
    QStringList names = Column(COL_NAME);
    // Sorted because only the set of names is checked here.
    names.sort();
    EXPECT_EQ(names, (QStringList{".hidden", "mixed"}));
    EXPECT_TRUE(Shown().contains(Reported("one", kOnePdf)));
    EXPECT_TRUE(Shown().contains(Reported("dirnamed", kOnePdf))) << "a folder named *.pdf is no PDF file";
    EXPECT_TRUE(Shown().contains(Reported("sub.pdf", kNoPdf)));
}

// Folder links are skipped, so the loop back to the root ends and alias is neither walked nor
// reported. The file link counts, giving b real.pdf and link.pdf, two in all.
TEST_F(Scan, LinksToFoldersAreNotFollowedSoALoopEnds)
{
    MakeFolder("a", {"1.pdf", "2.pdf"});
    MakeFolder("b", {"real.pdf"});
    ASSERT_TRUE(QFile::link(Root(), PathOf("a/loop")));         // back to the root
    ASSERT_TRUE(QFile::link(PathOf("a"), PathOf("alias")));     // a second way to a
    ASSERT_TRUE(QFile::link(PathOf("b/real.pdf"), PathOf("b/link.pdf"))); // a link to a file is a file
    ASSERT_TRUE(RunScan(Root()));
    QStringList paths = Column(COL_PATH);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{PathOf("a"), PathOf("b")}));
    for (const QString& line : Shown())
        EXPECT_FALSE(line.startsWith("loop ") || line.startsWith("alias ")) << line.toStdString();
    EXPECT_EQ(Shown().last(), kScanDone);
}

// The child path is built by appending "/a" to "Root()/", hence the doubled slash. The
// trailing-slash root itself is still recorded as listed.
TEST_F(Scan, ARootEndingInASlashIsNoJobAndItsChildrenGetADoubledSlash)
{
    // As for "/" itself: the root's name is empty, so it never becomes a job.
    MakeFolder("", {"1.pdf", "2.pdf"});
    MakeFolder("a", {"1.pdf", "2.pdf"});
    ASSERT_TRUE(RunScan(Root() + "/"));
    EXPECT_EQ(Column(COL_PATH), QStringList{Root() + "//a"});
    EXPECT_TRUE(jobs.IsFolderListed(Root() + "/"));
    EXPECT_EQ(scanner->OnAddFolder(Root() + "/"), FolderScanner::AddResult::AlreadyListed);
}

// The Busy call must leave the running scan on "first": only first/x arrives and "second" stays
// unlisted until its own scan.
TEST_F(Scan, TheThreadKeepsTheRootItStartedWith)
{
    MakeFolder("first/x", {"1.pdf", "2.pdf"});
    MakeFolder("second/y", {"1.pdf", "2.pdf"});
    ASSERT_EQ(scanner->OnAddFolder(PathOf("first")), FolderScanner::AddResult::Started);
    // Picked at once, while the first scan runs: refused, and must not redirect it.
    EXPECT_EQ(scanner->OnAddFolder(PathOf("second")), FolderScanner::AddResult::Busy);
    ASSERT_TRUE(scanner->WaitForIdle(30000));
    EXPECT_EQ(Column(COL_PATH), QStringList{PathOf("first/x")});
    EXPECT_TRUE(jobs.IsFolderListed(PathOf("first")));
    EXPECT_FALSE(jobs.IsFolderListed(PathOf("second")));
    ASSERT_TRUE(RunScan(PathOf("second")));
    EXPECT_EQ(Column(COL_PATH), (QStringList{PathOf("first/x"), PathOf("second/y")}));
}

TEST_F(Scan, ScanDoneIsSignalledAfterTheThreadWasCollected)
{
    MakeFolder("a", {"1.pdf", "2.pdf"});
    bool runningAtSignal = true;
    // The slot runs when ScanDone is emitted; IsRunning false there means the thread was already
    // joined.
    QObject::connect(scanner.get(), &FolderScanner::ScanDone, [&] { runningAtSignal = scanner->IsRunning(); });
    ASSERT_TRUE(RunScan(Root()));
    EXPECT_FALSE(runningAtSignal);
}

// --- names, order and depth ---------------------------------------------------

TEST_F(Scan, SiblingsArriveInNaturalNameOrderAfterTheirOwnChildren)
{
    // Numbers compare by value (2 before 10) and letters ignore case (a before B). x10/y arrives
    // before x10 because children come first.
    for (const char* folder : {"10", "2", "B", "a", "x10", "x2", "x10/y"})
        MakeFolder(QString::fromUtf8(folder), {"1.pdf", "2.pdf"});
    ASSERT_TRUE(RunScan(Root()));
    EXPECT_EQ(Column(COL_NAME), (QStringList{"2", "10", "a", "B", "x2", "y", "x10"}));
}

TEST_F(Scan, FoldersWithUndecodableNamesKeepTheirBytes)
{
    using namespace RawNames;
    const QByteArray root = EncodePath(Root());
    // Removes what was created under root when the test ends.
    const ContentsRemover cleanup{root};
    for (const QByteArray& name : {kGbkZhongwen, kGbkCeshi})
        ASSERT_TRUE(MakeRawFolder(root + '/' + name, {"a.pdf", "b.pdf"}));
    ASSERT_TRUE(RunScan(Root()));

    ASSERT_EQ(jobs.Model()->rowCount(), 2) << "two names that show alike are still two folders";
    // Listed in byte order, which is also the order the rows are expected in.
    const QByteArray expected[] = {root + '/' + kGbkCeshi, root + '/' + kGbkZhongwen}; // byte order
    for (int row = 0; row < 2; ++row) {
        const QString path = Column(COL_PATH)[row];
        EXPECT_EQ(EncodePath(path), expected[row]);
        EXPECT_TRUE(IsFolder(EncodePath(path)));
        // The name column keeps the last segment's bytes; only the display role replaces them.
        EXPECT_EQ(EncodePath(Column(COL_NAME)[row]), expected[row].mid(root.size() + 1));
        const QString shown = jobs.Model()->index(row, COL_NAME).data().toString();
        EXPECT_EQ(shown, QString(4, QChar::ReplacementCharacter)) << "only the display replaces the bytes";
    }
}

// Deeper than PATH_MAX: returning to a folder whose handle was given up must
// still walk its other branches.
TEST_F(Scan, EveryBranchIsWalkedPastThePathLengthLimit)
{
    using namespace RawNames;
    constexpr int kChain = 2100, kBranch = 70;
    const QByteArray root = EncodePath(Root());
    const ContentsRemover cleanup{root};
    // Creates kChain levels named "d" relative to open descriptors, so no path length applies, and
    // returns the deepest one's descriptor.
    const int fork = DescendCreating(open(root.constData(), O_RDONLY | O_DIRECTORY), "d", kChain);
    ASSERT_GE(fork, 0);
    for (const char* branch : {"b1", "b2"}) {
        mkdirat(fork, branch, 0755);
        // Each branch gets kBranch - 1 more "e" levels, with the two PDFs at the bottom.
        const int leaf = DescendCreating(openat(fork, branch, O_RDONLY | O_DIRECTORY), "e", kBranch - 1);
        ASSERT_GE(leaf, 0);
        EXPECT_TRUE(WriteFilesAt(leaf, {"1.pdf", "2.pdf"}));
        close(leaf);
    }
    close(fork);

    ASSERT_TRUE(RunScan(Root()));

    const QString chain = Root() + QStringLiteral("/d").repeated(kChain);
    const QString below = QStringLiteral("/e").repeated(kBranch - 1);
    ASSERT_GT(EncodePath(chain).size(), PATH_MAX);
    ASSERT_EQ(jobs.Model()->rowCount(), 2) << "a branch was lost";
    // b1 before b2, the name order of siblings.
    EXPECT_EQ(Column(COL_PATH), (QStringList{chain + "/b1" + below, chain + "/b2" + below}));
}
