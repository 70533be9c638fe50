// MergeJob with the real merge program on PDFs made here.
#include "MergeTestKit.h"

#include "common/PathCodec.h"
#include "joblist/FolderScan.h"
#include "joblist/ListFile.h"
#include "merge/MergeTiming.h"
#include "support/RawNames.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace MergeTestKit;

namespace {
// Path of the built merge program; the fixture's SetUp skips each test when no file exists here,
// and each test installs it into its World with InstallTool.
const QString kRealTool = QStringLiteral(VM_BIN_DIR "/tolvax");

// A one-page PDF with a correct cross-reference table.
QByteArray OnePagePdf(const QByteArray& label)
{
    // The page's content stream prints the label in font F1 at (20, 100); its byte size becomes
    // object 4's /Length, which a reader uses to find endstream.
    const QByteArray content = "BT /F1 12 Tf 20 100 Td (" + label + ") Tj ET";
    // Object numbers come from list order, starting at 1: the catalog (1) names the page tree (2),
    // whose only kid is the page (3), which points at its content (4) and font (5); reordering the
    // list breaks these references.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    // Byte offset of each object's header, taken before the object is appended; the xref table
    // must hold these exact offsets, the first being 9, the length of the header line.
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // Offset of the xref keyword, written after startxref at the end so a reader can find the
    // table.
    const qsizetype xref = pdf.size();
    // One subsection from object 0 with objects.size() + 1 = 6 entries: entry 0 is the free-list
    // head, then one in-use entry per object, each exactly 20 bytes, so offset 9 becomes
    // 0000000009 00000 n followed by a space and a newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Size matches the xref entry count and /Root names object 1, the catalog.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Parses the file with qpdf and counts the pages of its page tree; the name goes through
// QFile::encodeName so non-ASCII paths reach the file system as their local bytes, and a file qpdf
// cannot read makes processFile throw, which fails the calling test.
int PageCount(const QString& path)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    return static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
}

// Makes folder `name` and writes page0.pdf, page1.pdf and so on into it, each a one-page PDF
// labelled with its index, so a merge of the folder should have `pages` pages.
QString MakePdfFolder(World& w, const QString& name, int pages)
{
    const QString folder = w.MakeFolder(name, 0);
    for (int i = 0; i < pages; ++i)
        WriteAll(folder + QStringLiteral("/page%1.pdf").arg(i), OnePagePdf("page " + QByteArray::number(i)));
    return folder;
}

// Fixture for the tests that run the real merge program; they skip rather than fail on a build
// without it.
class RealToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(kRealTool))
            GTEST_SKIP() << "the merge program is not built: " << kRealTool.toStdString();
    }
};
} // namespace

// With SaveToType 1 the output goes into the merged folder itself, named after the job: three
// one-page inputs give one three-page PDF and the row ends Written.
TEST_F(RealToolTest, MergesTheFolderIntoOnePdfInsideIt)
{
    World w;
    ASSERT_TRUE(w.InstallTool(kRealTool));
    w.setting.SaveToType = 1;
    const QString folder = MakePdfFolder(w, "年报 2014", 3);
    const JobId id = w.AddJob("年报 2014", folder, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};
    int rc = -999;
    QString output;

    RunOnWorker([&] { rc = RunMergeJob(w, id, "年报 2014", folder, flags, output, 0); });

    ASSERT_EQ(rc, int(MergeResult::Ok));
    EXPECT_EQ(output, folder + "/年报 2014.pdf");
    EXPECT_EQ(PageCount(output), 3);
    EXPECT_EQ(w.StatusOf(id), JobStatus::Written());

    // A second run with override on replaces the result instead of merging it into itself.
    RunOnWorker([&] { rc = RunMergeJob(w, id, "年报 2014", folder, flags, output, 1); });
    ASSERT_EQ(rc, int(MergeResult::Ok));
    // Three pages again: the earlier 年报 2014.pdf now lying in the folder did not add its own
    // three.
    EXPECT_EQ(PageCount(output), 3);
}

TEST_F(RealToolTest, StopAfterTheToolEndedDeletesItsOutputAndLeavesNothingBehind)
{
    World w;
    ASSERT_TRUE(w.InstallTool(kRealTool));
    const QString folder = MakePdfFolder(w, "Docs", 2);
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};
    // Set on the worker thread when RunMergeJob leaves through MergeStopSignal instead of
    // returning.
    std::atomic<bool> stopped{false};
    QString output;
    // The stop comes exactly at 完成:60%: on the free clock the tool's run
    // takes no time, so 60 is reached in the count after its end.
    std::atomic<bool> counting{false};
    // The callback raises THREAD_STOP on the job's flag word when the row first reads 完成:60%;
    // counting proves the stop point was reached at all.
    w.WhenStatus(id, JobStatus::Progress(60), [&] {
        counting = true;
        flags.fetch_or(THREAD_STOP);
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            RunMergeJob(w, id, "Docs", folder, flags, output, 0);
        } catch (const MergeStopSignal&) {
            stopped = true;
        }
        done = true;
    });
    WaitFor([&] { return done.load(); });
    worker.join();

    ASSERT_TRUE(counting);
    // The stop leaves the row at its last progress text: nothing is written to it after 60%.
    EXPECT_EQ(w.History(id).back(), JobStatus::Progress(60));
    EXPECT_TRUE(stopped);
    // The tool's finished output is deleted on the stop; the failure message lists whatever was
    // left in the output folder.
    EXPECT_TRUE(QDir(w.OutDir()).isEmpty()) << QDir(w.OutDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                                                   .join(", ")
                                                   .toStdString();
}

namespace {
// Processes whose parent is this test.
int ChildProcessCount()
{
    int count = 0;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(entry));
        // The command name sits in parentheses and may itself hold spaces or ')', so fields start
        // after the last ')': for 1234 (tolvax) S 999 ..., mid(close + 2) is S 999 ..., fields[0]
        // is the state and fields[1] the parent pid 999.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // Threads of this process share its pid, so a process started from a worker thread counts
        // here.
        if (fields.size() > 1 && fields[1] == self.toUtf8())
            ++count;
    }
    return count;
}
} // namespace

TEST_F(RealToolTest, StopWhileTheToolWritesKillsItAndLeavesNoOutput)
{
    World w;
    ASSERT_TRUE(w.InstallTool(kRealTool));
    const QString folder = MakePdfFolder(w, "Slow", 2);
    const JobId id = w.AddJob("Slow", folder, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};
    // The merge program holds its finished file unlinked for a while, so the
    // stop lands while it is still running.
    qputenv("TOLVAX_TEST_PAUSE_BEFORE_LINK_MS", "30000");
    std::atomic<bool> stopped{false}, done{false};
    QString output;
    std::thread worker([&] {
        try {
            RunMergeJob(w, id, "Slow", folder, flags, output, 0);
        } catch (const MergeStopSignal&) {
            stopped = true;
        }
        done = true;
    });
    // A second of the count while the merge program runs.
    w.WaitForSleepers(1);
    // Each pass moves the held clock by one progress sleep plus one tool wait and waits until the
    // worker sleeps on the clock again, until the row reads 完成:5%.
    while (w.StatusOf(id) != JobStatus::Progress(5)) {
        w.clock.Advance(MergeTiming::kProgressSleep + MergeTiming::kToolWait);
        w.WaitForSleepers(1);
    }
    // Counted before the stop to show the merge program really was running; after the stop the
    // count must fall to 0.
    const int childrenWhileRunning = ChildProcessCount();
    flags.fetch_or(THREAD_STOP);
    WaitFor([&] { return done.load(); });
    worker.join();
    // Removed so later tests in this process start the merge program without the pause.
    qunsetenv("TOLVAX_TEST_PAUSE_BEFORE_LINK_MS");

    EXPECT_GE(childrenWhileRunning, 1);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(w.StatusOf(id).startsWith(QStringLiteral("完成:"))) << "the row keeps its progress text";
    EXPECT_EQ(ChildProcessCount(), 0) << "the merge program outlived the stop";
    EXPECT_TRUE(QDir(w.OutDir()).isEmpty());
}

// GBK folder names (no valid UTF-8) from the scan through the list file to the
// merge program's arguments and the output's name, byte for byte all the way.
TEST_F(RealToolTest, FoldersWithUndecodableNamesAreScannedListedAndMerged)
{
    using namespace RawNames;
    World w;
    ASSERT_TRUE(w.InstallTool(kRealTool));
    // Works on byte paths: the folder names below are not valid UTF-8, so they are made with
    // mkdir, open and the *At writes on bytes rather than through QString paths.
    const QByteArray parent = EncodePath(w.Root()) + "/in";
    const ContentsRemover cleanup{EncodePath(w.Root())};
    ASSERT_EQ(mkdir(parent.constData(), 0755), 0);
    // Each folder gets 1.pdf, a file named like the second folder without .pdf, and a PDF named
    // after the first folder, so only two of its three files should be merged.
    for (const QByteArray& name : {kGbkZhongwen, kGbkCeshi}) {
        ASSERT_TRUE(MakeRawFolder(parent + '/' + name));
        const int fd = open((parent + '/' + name).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_TRUE(WriteFilesAt(fd, {"1.pdf"}, OnePagePdf("one")));
        ASSERT_TRUE(WriteFilesAt(fd, {kGbkCeshi.constData()}, {})); // not a PDF name
        ASSERT_TRUE(WriteFilesAt(fd, {(kGbkZhongwen + ".pdf").constData()}, OnePagePdf("two")));
        close(fd);
    }

    JobList scanned;
    FolderScanner scanner(scanned, w.status);
    // The scanner gets the parent as a decoded QString and works on its own; it must go idle
    // within the bound and find both GBK folders as rows.
    ASSERT_EQ(scanner.OnAddFolder(DecodePath(parent)), FolderScanner::AddResult::Started);
    ASSERT_TRUE(scanner.WaitForIdle(30000));
    ASSERT_EQ(scanned.Store().RowCount(), 2);
    const QString listPath = w.Root() + "/jobs.list";
    // Saving the scanned rows and loading them into w.jobs puts the raw names through the list
    // file's round trip before any merge.
    ASSERT_TRUE(ListFile::SaveList(scanned.Store(), listPath));
    ThreadFlagWord importFlags{THREAD_RUNNING};
    ASSERT_EQ(ListFile::LoadList(listPath, w.jobs, importFlags), ListFile::LoadResult::Completed);
    ASSERT_EQ(w.jobs.Store().RowCount(), 2);

    for (int row = 0; row < 2; ++row) {
        const QString name = w.jobs.Store().Cell(row, COL_NAME);
        const QString folder = w.jobs.Store().Cell(row, COL_PATH);
        EXPECT_EQ(MergeToolArguments(folder, "o")[1], DecodePath(EncodePath(folder) + "/*.pdf"));
        ThreadFlagWord flags{THREAD_RUNNING};
        int rc = -999;
        QString output;
        RunOnWorker([&] {
            rc = RunMergeJob(w, w.jobs.Store().IdAt(row), name, folder, flags, output, 0);
        });
        ASSERT_EQ(rc, int(MergeResult::Ok)) << row;
        // The expected output is built from bytes: the output folder, the row name's bytes and
        // .pdf.
        const QByteArray outputBytes = EncodePath(w.OutDir()) + '/' + EncodePath(name) + ".pdf";
        EXPECT_EQ(EncodePath(output), outputBytes);
        EXPECT_TRUE(IsFile(outputBytes));
        QPDF pdf;
        pdf.processFile(outputBytes.constData());
        // Two pages: 1.pdf and the GBK-named .pdf; the file without .pdf was not taken.
        EXPECT_EQ(QPDFPageDocumentHelper(pdf).getAllPages().size(), 2u);
    }
}

// A damaged PDF fails the job; the row, the status line and run.log say which
// file it was and why in Chinese, and the row adds the merge program's words.
TEST_F(RealToolTest, ADamagedPdfFailsWithTheToolsReasonNamingTheFile)
{
    World w;
    ASSERT_TRUE(w.InstallTool(kRealTool));
    const QString folder = MakePdfFolder(w, "Docs", 2);
    // A file with a .pdf name but no PDF content, beside two good one-page PDFs.
    ASSERT_TRUE(WriteAll(folder + "/broken.pdf", "junk\n"));
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};
    int rc = -999;
    QString output;

    RunOnWorker([&] { rc = RunMergeJob(w, id, "Docs", folder, flags, output, 0, AfterJob::Report); });

    ASSERT_EQ(rc, int(MergeResult::NoOutput));
    const QStringList history = w.History(id);
    // The row's last two states: 未知错误 for the tool's error, then 处理失败.
    EXPECT_EQ(history.mid(history.size() - 2), (QStringList{JobStatus::UnknownError(), JobStatus::Failed()}));
    // The reason cell holds two lines: the Chinese summary naming the file, then the merge
    // program's own words, which must name the file's full path and fit within kMergeReasonLimit
    // characters.
    const QStringList reason = w.jobs.Store().JobReason(id).split('\n');
    ASSERT_EQ(reason.size(), 2) << reason.join('|').toStdString();
    EXPECT_EQ(reason[0], "broken.pdf 不是PDF文件");
    EXPECT_TRUE(reason[1].contains(folder + "/broken.pdf")) << reason[1].toStdString();
    EXPECT_LE(reason[1].size(), kMergeReasonLimit);
    EXPECT_EQ(w.LogTexts(), (QStringList{"Docs 未知错误 broken.pdf 不是PDF文件", "Docs 处理失败 "}));
    // No partial output stays behind.
    EXPECT_FALSE(QFileInfo::exists(output));
}

// Many KiB of warnings about files that merged come before the error; both
// lines of the reason still name the file that failed, and in the merge
// program's words a long folder name gives way to the whole cause.
TEST_F(RealToolTest, TheReasonNamesTheFailingFileAfterManyWarningsAndKeepsTheCause)
{
    World w;
    ASSERT_TRUE(w.InstallTool(kRealTool));
    // A 255-character folder name, so the tool's message about the bad file is too long for the
    // reason and has to be cut.
    const QString folder = w.MakeFolder(QString(255, 'd'), 0);
    // A start of the cross reference table that points nowhere: read with a
    // repair, and a warning naming the file.
    for (int i = 0; i < 20; ++i) {
        QByteArray pdf = OnePagePdf("page " + QByteArray::number(i));
        // lastIndexOf finds the trailer's startxref; + 10 skips the keyword and its newline to the
        // offset digits, which are replaced up to the next newline by 999999, far past the end of
        // this small file.
        const qsizetype at = pdf.lastIndexOf("startxref") + 10;
        pdf.replace(at, pdf.indexOf('\n', at) - at, "999999");
        ASSERT_TRUE(WriteAll(folder + QStringLiteral("/w%1-").arg(i, 2, 10, QLatin1Char('0')) + QString(100, 'w')
                                 + QStringLiteral(".pdf"),
                             pdf));
    }
    // A newline inside the bad file's name; the reason shows it as U+21B5.
    ASSERT_TRUE(WriteAll(folder + "/z\nbad.pdf", "junk\n"));
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};
    int rc = -999;
    QString output;

    RunOnWorker([&] { rc = RunMergeJob(w, id, "Docs", folder, flags, output, 0, AfterJob::Report); });

    ASSERT_EQ(rc, int(MergeResult::NoOutput));
    const QStringList lines = w.jobs.Store().JobReason(id).split('\n');
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    // First line: the file's short name with its newline drawn as U+21B5.
    EXPECT_EQ(lines[0], "z" + QString(QChar(0x21B5)) + "bad.pdf 不是PDF文件");
    const QString& reason = lines[1];
    EXPECT_LE(reason.size(), kMergeReasonLimit);
    // The second line keeps the path's first 20 characters and the whole cause at its end; the cut
    // falls in the middle, marked with U+2026, and no warning text gets in.
    EXPECT_TRUE(reason.startsWith(folder.left(20))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QChar(0x2026))) << "the path gives way in its middle";
    EXPECT_TRUE(reason.endsWith("/z" + QString(QChar(0x21B5)) + "bad.pdf: is not a PDF file")) << reason.toStdString();
    EXPECT_FALSE(reason.contains("warning")) << reason.toStdString();
}
