// tolvax and the program agree: a folder's pattern takes exactly the files the
// folder scan counted, a failure ends with one line naming the file and why,
// and the program runs without /proc and through the dynamic loader.
#include "PdfFactory.h"
#include "TolvaxRun.h"
#include "joblist/FolderWalk.h"
#include "rules/MergeFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the folder scan from folder and returns the PDF count it reported for folder itself, or -1
// if the callback never saw that path.
int ScanCount(const QString& folder)
{
    ThreadFlagWord flags{0};
    int count = -1;
    WalkFolders(QStringLiteral("f"), folder, [&](const QString&, const QString& path, int pdfCount) {
        if (path == folder)
            count = pdfCount;
    }, flags);
    return count;
}

void MakePdf(const QString& path, const std::string& marker)
{
    PdfPlan plan;
    plan.marker = marker;
    WritePdf(Utf8(path), plan);
}

} // namespace

TEST(TolvaxFailureLine, EveryNameSurvivesTheLineAndOnlyWellFormedLinesCount)
{
    // Names with a space, a newline, a percent sign, control characters, raw high bytes, a lone
    // dash, an empty name, a literal escape and a leading space before a dash; each must come back
    // byte for byte.
    const std::string names[] = {"/d/a.pdf", "/d/a b.pdf", "/d/bad\nname.pdf", "/d/50%.pdf", "/d/\x7f\x01\t\r.pdf",
                                 "/d/\xff\xfe\xc3\xa4.pdf", "-", "", "%2D", "/d/ -x"};
    for (const std::string& name : names) {
        // The message holds a newline too, which must not split the line.
        const MergeFailure f{std::string(MergeFailureCode::kDamaged), name, "is damaged (obj 3: bad\nstream)"};
        const std::string line = FormatMergeFailure(f);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const std::optional<MergeFailure> back = ParseMergeFailure(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->code, f.code);
        EXPECT_EQ(back->file, name) << line;
        // The message's newline comes back as a space, unlike the file name, which is restored
        // exactly.
        EXPECT_EQ(back->message, "is damaged (obj 3: bad stream)");
    }
    // The space becomes %20 and the percent sign %25; the fields are prefix, code, escaped path
    // and message, separated by single spaces.
    EXPECT_EQ(FormatMergeFailure({"not-pdf", "/d/a b%.pdf", "x"}), "tolvax: failed: not-pdf /d/a%20b%25.pdf x");

    // Standard-error texts and the file FindMergeFailure must report from each.
    const struct {
        const char* output;
        const char* file; // nullptr: no failure line
    } outputs[] = {
        {"tolvax: failed: damaged /d/a.pdf bad\ntolvax: failed: not-pdf /d/b.pdf bad\n", "/d/b.pdf"},
        {"tolvax: failed: not-pdf /d/b.pdf bad\nnoise after it\n", "/d/b.pdf"},
        {"tolvax: failed: not-pdf /d/b.pdf bad\ntolvax: failed: Bad /d/c.pdf bad\n", "/d/b.pdf"},
        {"tolvax: failed: not-pdf /d/%4.pdf bad\n", nullptr},
        {"tolvax: failed: not-pdf /d/%zz.pdf bad\n", nullptr},
        {"tolvax: failed: not-pdf\n", nullptr},
        {" tolvax: failed: not-pdf /d/b.pdf bad\n", nullptr},
        {"tolvax: error: /d/b.pdf: bad\n", nullptr},
    };
    // From the table: of two well-formed lines the later counts, text after a failure line does
    // not hide it, a code with a capital letter does not count, and a broken escape, a missing
    // path, a leading space or another prefix yields nothing.
    for (const auto& o : outputs) {
        const std::optional<MergeFailure> f = FindMergeFailure(o.output);
        EXPECT_EQ(f.has_value(), o.file != nullptr) << o.output;
        if (f && o.file) {
            EXPECT_EQ(f->file, o.file) << o.output;
        }
    }
}

// Each entry alone in a folder: the scan's count and what the merge program
// does with the folder's pattern must agree. A counted entry is merged, or the
// merge fails naming it; an entry not counted is never merged.
TEST(TolvaxScanAgreement, ThePatternTakesExactlyWhatTheScanCounts)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Link targets live outside the case folders so the scan never sees them directly.
    const QString targets = tmp.filePath("targets");
    ASSERT_TRUE(QDir().mkpath(targets + "/folder"));
    MakePdf(targets + "/good.pdf", "linked");

    enum class Kind { Pdf, Folder, LinkToPdf, LinkToFolder, Dangling, Fifo };
    // As the table has it, a regular name counts when it ends in .pdf in any case, alone or with
    // one more character; a folder named dir.pdf and a link to a folder do not count, while a link
    // to a PDF, a dangling link and a FIFO do, the last two then having to fail.
    const struct {
        const char* name;
        Kind kind;
        bool counted;
        std::string_view failure; // for a counted entry that cannot be merged
    } cases[] = {
        {"a.pdf", Kind::Pdf, true, {}},
        {"b.PDF", Kind::Pdf, true, {}},
        {"x.Pdf", Kind::Pdf, true, {}},
        {"d.pdfx", Kind::Pdf, true, {}},
        {"b.PDFx", Kind::Pdf, true, {}},
        {"g.pDf~", Kind::Pdf, true, {}},
        {"h.PDF.pdfa", Kind::Pdf, true, {}},
        {"j.pdf ", Kind::Pdf, true, {}},
        {".pdf", Kind::Pdf, true, {}},
        {"m\nn.pdf", Kind::Pdf, true, {}},
        {"e.pd", Kind::Pdf, false, {}},
        {"f.pdf.bak", Kind::Pdf, false, {}},
        {"pdf", Kind::Pdf, false, {}},
        {"k.p df", Kind::Pdf, false, {}},
        {"dir.pdf", Kind::Folder, false, {}},
        {"link.pdf", Kind::LinkToPdf, true, {}},
        {"dirlink.pdf", Kind::LinkToFolder, false, {}},
        {"gone.pdf", Kind::Dangling, true, MergeFailureCode::kUnreadable},
        {"pipe.pdf", Kind::Fifo, true, MergeFailureCode::kNotAFile},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = tmp.filePath(QStringLiteral("case%1").arg(i));
        // i is incremented here, so the output name below uses the next number; each case still
        // gets its own folder, marker and output.
        const std::string marker = "m" + std::to_string(i++);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString entry = folder + "/" + QString::fromUtf8(c.name);
        const std::string entryBytes = Utf8(entry);
        switch (c.kind) {
        case Kind::Pdf:
            MakePdf(entry, marker);
            break;
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkdir(entry));
            break;
        case Kind::LinkToPdf:
            ASSERT_EQ(symlink(Utf8(targets + "/good.pdf").c_str(), entryBytes.c_str()), 0);
            break;
        case Kind::LinkToFolder:
            ASSERT_EQ(symlink(Utf8(targets + "/folder").c_str(), entryBytes.c_str()), 0);
            break;
        case Kind::Dangling:
            // Points at a file that is never created.
            ASSERT_EQ(symlink(Utf8(targets + "/nowhere.pdf").c_str(), entryBytes.c_str()), 0);
            break;
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(entryBytes.c_str(), 0600), 0);
            break;
        }
        // First half of the agreement: the scan counts this entry once or not at all.
        ASSERT_EQ(ScanCount(folder), c.counted ? 1 : 0);

        const QString out = tmp.filePath(QStringLiteral("out%1.pdf").arg(i));
        // The same pattern for every case; the program must take, say, b.PDFx and skip f.pdf.bak
        // just as the scan does.
        const TolvaxResult r = RunTolvax({"-merge", folder + "/*.pdf", "-o", out});
        ASSERT_FALSE(r.crashed);
        const std::optional<MergeFailure> failure = LastLineFailure(r.errBytes);
        // An entry not counted leaves the pattern with nothing to merge: exit 1, no output, and a
        // no-input failure.
        if (!c.counted) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_FALSE(Exists(out));
            ASSERT_TRUE(failure) << Utf8(r.err);
            EXPECT_EQ(failure->code, MergeFailureCode::kNoInput);
        } else if (c.failure.empty()) {
            ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
            // The link's page carries the marker of the target good.pdf, not this case's.
            const std::string expected = c.kind == Kind::LinkToPdf ? "linked-0" : marker + "-0";
            EXPECT_EQ(ReadPdf(Utf8(out)).markers, std::vector<std::string>{expected});
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_FALSE(Exists(out)) << "a success must hold every counted file";
            ASSERT_TRUE(failure) << Utf8(r.err);
            EXPECT_EQ(failure->code, c.failure);
            // The failure names the entry in the case folder, not the link's target.
            EXPECT_EQ(failure->file, entryBytes);
        }
    }
}

// The folder from the reported fault: both files are counted and both merged.
TEST(TolvaxScanAgreement, AFolderOfMixedNamesMergesEveryCountedFile)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.filePath("job");
    ASSERT_TRUE(QDir().mkpath(folder));
    MakePdf(folder + "/a.pdf", "a");
    MakePdf(folder + "/b.PDFx", "b");
    MakePdf(folder + "/c.pdf.bak", "c");
    // a.pdf and b.PDFx are counted; c.pdf.bak, with four characters after .pdf, is not.
    ASSERT_EQ(ScanCount(folder), 2);
    const TolvaxResult r = RunTolvax({"-merge", folder + "/*.pdf", "-o", tmp.filePath("job.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    // Both counted files merge, a before b.
    EXPECT_EQ(ReadPdf(Utf8(tmp.filePath("job.pdf"))).markers, (std::vector<std::string>{"a-0", "b-0"}));
}

TEST(TolvaxFailureLine, OutputAndEmptyInputFailuresNameTheirPath)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    MakePdf(tmp.filePath("a.pdf"), "a");
    // An empty match is reported with the pattern as given; an output in a missing folder names
    // that folder, not the output file.
    const struct {
        QStringList args;
        std::string_view code;
        QString file;
    } cases[] = {
        {{"-merge", tmp.filePath("empty/*.pdf"), "-o", tmp.filePath("o.pdf")}, MergeFailureCode::kNoInput,
         tmp.filePath("empty/*.pdf")},
        {{"-merge", tmp.filePath("*.pdf"), "-o", tmp.filePath("nowhere/o.pdf")}, MergeFailureCode::kOutputUnwritable,
         tmp.filePath("nowhere")},
    };
    for (const auto& c : cases) {
        const TolvaxResult r = RunTolvax(c.args);
        EXPECT_EQ(r.exitCode, 1);
        const std::optional<MergeFailure> failure = LastLineFailure(r.errBytes);
        ASSERT_TRUE(failure) << Utf8(r.err);
        EXPECT_EQ(failure->code, c.code);
        EXPECT_EQ(failure->file, Utf8(c.file));
        EXPECT_FALSE(failure->message.empty());
    }
}

// A merge large enough that the program starts itself again (with a heap
// tunable set) also works when it was started through the dynamic loader,
// where /proc/self/exe is the loader and not the program.
TEST(TolvaxStartUp, ALargeMergeStartedThroughTheLoaderWorks)
{
    // Fixed path of the x86-64 dynamic loader; the test is skipped where it is absent.
    const QString loader = QStringLiteral("/lib64/ld-linux-x86-64.so.2");
    if (!QFileInfo(loader).isExecutable())
        GTEST_SKIP() << "no loader at " << Utf8(loader);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    for (const char* name : {"a", "b"}) {
        PdfPlan plan;
        plan.marker = name;
        plan.payloadBytes = 768 * 1024; // two of them pass the size that starts the program again
        WritePdf(Utf8(tmp.filePath(QString::fromLatin1(name) + ".pdf")), plan);
    }
    TolvaxRunOptions options;
    // The launcher goes before the program, so the loader starts it.
    options.launcher = {loader};
    const TolvaxResult r = RunTolvax({"-merge", tmp.filePath("*.pdf"), "-o", tmp.filePath("out.pdf")}, options);
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(ReadPdf(Utf8(tmp.filePath("out.pdf"))).markers, (std::vector<std::string>{"a-0", "b-0"}));
}

// Without /proc (here an empty file system mounted over it in a mount
// namespace of its own) the merged file is still checked and put in place.
TEST(TolvaxStartUp, MergesWithoutProc)
{
    // unshare -m gives the shell its own mount namespace; it mounts an empty tmpfs over /proc and
    // then execs the arguments that follow the script, "$0" being the first.
    const QStringList hideProc = {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
    QProcess probe;
    // The probe's test ! -e /proc/self succeeds only if /proc was hidden.
    probe.start(hideProc.front(), hideProc.mid(1) + QStringList{"test", "!", "-e", "/proc/self"});
    // A probe that times out after 30 seconds, crashes or exits non-zero skips the test.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "cannot hide /proc here (needs unshare -m and mount)";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    MakePdf(tmp.filePath("a.pdf"), "a");
    MakePdf(tmp.filePath("b.pdf"), "b");
    TolvaxRunOptions options;
    options.launcher = hideProc;
    const TolvaxResult r = RunTolvax({"-merge", tmp.filePath("*.pdf"), "-o", tmp.filePath("out.pdf")}, options);
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(ReadPdf(Utf8(tmp.filePath("out.pdf"))).markers, (std::vector<std::string>{"a-0", "b-0"}));
    // Hidden files are listed too, so only a.pdf, b.pdf and out.pdf may remain.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "a temporary file was left";
}
