// tolvax: command line, which files a pattern takes and in which order, and
// how bad input files stop the merge.
#include "PdfFactory.h"
#include "TolvaxRun.h"
#include "rules/MergeFailure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <unistd.h>

namespace {

// ASSERT_TRUE needs a function returning void, which is why this helper returns nothing. A failed
// open fails the test and leaves the file unwritten.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Returns an empty array when the file cannot be opened, so callers cannot tell a missing file
// from an empty one.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The generated pages carry the marker with a page-index suffix ("-0", "-1", …), which is what
// FirstPageMarkers and the marker counts below rely on.
void MakePdf(const QString& path, const std::string& marker, int pages = 1)
{
    PdfPlan plan;
    plan.pages = pages;
    plan.marker = marker;
    WritePdf(Utf8(path), plan);
}

// Marker of the first page of each merged input (marker "-0").
std::vector<std::string> FirstPageMarkers(const QString& path)
{
    // Keeps only markers ending in "-0" and strips that suffix. For example, "a9.pdf-0" yields
    // "a9.pdf", while "a9.pdf-1" is skipped. The size check drops a bare "-0".
    std::vector<std::string> firsts;
    for (const std::string& m : ReadPdf(Utf8(path)).markers)
        if (m.size() > 2 && m.compare(m.size() - 2, 2, "-0") == 0)
            firsts.push_back(m.substr(0, m.size() - 2));
    return firsts;
}

// Each test gets its own fresh temporary folder. At resolves a relative name inside it, so tests
// never see each other's files.
class TolvaxInputs : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString At(const QString& rel) const { return tmp.filePath(rel); }
};

// One command line together with the exit code it must produce.
struct UsageCase {
    const char* name;
    QStringList args;
    int exitCode;
};

// Every refused command line exits with 2, and only --help and --version alone exit with 0.
TEST_F(TolvaxInputs, CommandLineIsCheckedAndRefusalsExitWithTwo)
{
    MakePdf(At("a.pdf"), "a");
    const QString out = At("out.pdf");
    const std::vector<UsageCase> cases = {
        {"no arguments", {}, 2},
        {"pattern without -o", {"-merge", At("*.pdf")}, 2},
        {"-o without pattern", {"-o", out}, 2},
        {"-merge without pattern", {"-merge", "-o", out}, 2},
        {"-o without path", {"-merge", At("*.pdf"), "-o"}, 2},
        {"unknown option", {"-merge", At("*.pdf"), "-o", out, "-x"}, 2},
        {"-o twice", {"-merge", At("*.pdf"), "-o", out, "-o", out}, 2},
        {"help with more", {"--help", "-o", out}, 2},
        {"help", {"--help"}, 0},
        {"version", {"--version"}, 0},
    };
    for (const UsageCase& c : cases) {
        TolvaxResult r = RunTolvax(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        // A refusal must print the usage text on stderr, while help and version print to stdout.
        if (c.exitCode == 2)
            EXPECT_TRUE(r.err.contains("usage: tolvax")) << c.name << ": " << Utf8(r.err);
        else
            EXPECT_FALSE(r.out.isEmpty()) << c.name;
        // No case may create the output, not even those whose only flaw is an extra option or a
        // repeated -o.
        EXPECT_FALSE(Exists(out)) << c.name;
    }
}

// Digits compare by value, so 2.pdf precedes 10.pdf and a9.pdf precedes a10.pdf. Letters compare
// without regard to case, so B.pdf and b.PDF both follow a10.pdf. Extensions .Pdf and .PDF match
// *.pdf, but notes.txt does not.
TEST_F(TolvaxInputs, MergesInNaturalOrderIgnoringCaseOfExtension)
{
    // Created in a scrambled order so that directory order cannot pass for sorting.
    for (const char* name : {"10.pdf", "b.PDF", "2.pdf", "B.pdf", "1.Pdf", "a10.pdf", "a9.pdf", "notes.txt"})
        MakePdf(At(name), name);
    // The folder name matches *.pdf, so only a check on the kind of entry keeps it out.
    QDir().mkdir(At("sub.pdf")); // a folder is not an input
    TolvaxResult r = RunTolvax({"-merge", At("*.pdf"), "-o", At("out/merged.pdf")});
    // The first run must fail because the folder for the output is missing.
    EXPECT_NE(r.exitCode, 0) << "output folder does not exist yet";
    // Once the folder exists, the same command line must succeed.
    QDir().mkdir(At("out"));
    r = RunTolvax({"-merge", At("*.pdf"), "-o", At("out/merged.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(FirstPageMarkers(At("out/merged.pdf")),
              (std::vector<std::string>{"1.Pdf", "2.pdf", "10.pdf", "a9.pdf", "a10.pdf", "B.pdf", "b.PDF"}));
}

// Wildcards, brackets and quotes in folder names must match only that exact folder.
TEST_F(TolvaxInputs, FolderPartOfThePatternIsTakenLiterally)
{
    for (const QString folder : {"[draft]", "a*b", "it's \"x\"", "q?"}) {
        SCOPED_TRACE(Utf8(folder));
        ASSERT_TRUE(QDir().mkpath(At(folder)));
        MakePdf(At(folder + "/2.pdf"), "two");
        MakePdf(At(folder + "/1.pdf"), "one");
        // The output is named after its folder, e.g. "a*b/a*b.pdf", and it lies inside the folder
        // it merges.
        const QString out = At(folder + "/" + folder + ".pdf");
        TolvaxResult r = RunTolvax({"-merge", At(folder + "/*.pdf"), "-o", out});
        ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
        EXPECT_EQ(FirstPageMarkers(out), (std::vector<std::string>{"one", "two"}));
    }
    // "a*b" must not reach into a folder "axb". The folder holds 1.pdf, 2.pdf and
    // the merge of both, a*b.pdf.
    ASSERT_TRUE(QDir().mkpath(At("axb")));
    MakePdf(At("axb/other.pdf"), "other");
    // Only the folder literally named a*b is read: 1.pdf, 2.pdf and the earlier merge a*b.pdf,
    // whose first pages are one and two. That gives one, two, one, two, and axb/other.pdf stays
    // out.
    TolvaxResult r = RunTolvax({"-merge", At("a*b/*.pdf"), "-o", At("check.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(FirstPageMarkers(At("check.pdf")), (std::vector<std::string>{"one", "two", "one", "two"}));
}

// Brackets in file names are ordinary characters, while ? and * in the last component keep their
// wildcard meaning.
TEST_F(TolvaxInputs, LastComponentWildcardsAndBracketsInFileNames)
{
    MakePdf(At("[1].pdf"), "bracket");
    MakePdf(At("1.pdf"), "plain");
    MakePdf(At("x1.pdf"), "x1");
    // "?1*.pdf" needs one character before the 1. It matches "[1].pdf" ("[" then "1" then "].pdf")
    // and "x1.pdf", but not "1.pdf".
    TolvaxResult r = RunTolvax({"-merge", At("?1*.pdf"), "-o", At("out.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(FirstPageMarkers(At("out.pdf")), (std::vector<std::string>{"bracket", "x1"}));
    // Several patterns and plain files, in the order given.
    r = RunTolvax({"-merge", At("x1.pdf"), At("[*.pdf"), At("1.pdf"), "-o", At("out2.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(FirstPageMarkers(At("out2.pdf")), (std::vector<std::string>{"x1", "bracket", "plain"}));
}

// Each run reads 1.pdf (2 pages) and 2.pdf (3 pages), so the merge has 5 pages.
TEST_F(TolvaxInputs, OutputInsideTheInputFolderIsNeverAnInput)
{
    ASSERT_TRUE(QDir().mkpath(At("docs")));
    MakePdf(At("docs/1.pdf"), "one", 2);
    MakePdf(At("docs/2.pdf"), "two", 3);
    const QString out = At("docs/docs.pdf");
    // If a previous output were taken as input, the second run would give 10 pages instead of 5.
    for (int run = 0; run < 3; ++run) {
        TolvaxResult r = RunTolvax({"-merge", At("docs/*.pdf"), "-o", out});
        ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
        EXPECT_EQ(ReadPdf(Utf8(out)).markers.size(), 5u) << "run " << run;
    }
    // The same folder spelled differently, and other names of the output file.
    ASSERT_EQ(RunTolvax({"-merge", At("docs/../docs/*.pdf"), "-o", At("docs/./docs.pdf")}).exitCode, 0);
    EXPECT_EQ(ReadPdf(Utf8(out)).markers.size(), 5u);
    // A symbolic link and a hard link to the output both match *.pdf. The count of 5 holds only if
    // neither is merged, so the output must be recognised by the file itself and not by its name.
    ASSERT_TRUE(QFile::link(out, At("docs/link.pdf")));
    ASSERT_EQ(::link(Utf8(out).c_str(), Utf8(At("docs/zz-hardlink.pdf")).c_str()), 0);
    ASSERT_EQ(RunTolvax({"-merge", At("docs/*.pdf"), "-o", out}).exitCode, 0);
    EXPECT_EQ(ReadPdf(Utf8(out)).markers.size(), 5u);
}

// Exit code 1 means the command line was accepted but no output could be made.
TEST_F(TolvaxInputs, NoMatchingFileWritesNothing)
{
    MakePdf(At("a.txt"), "a");
    TolvaxResult r = RunTolvax({"-merge", At("*.pdf"), "-o", At("out.pdf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(Exists(At("out.pdf")));
    EXPECT_TRUE(r.err.contains("no PDF file")) << Utf8(r.err);
    // A folder that does not exist matches nothing and is handled the same way.
    r = RunTolvax({"-merge", At("missing/*.pdf"), "-o", At("out.pdf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(Exists(At("out.pdf")));
}

// Three kinds of output path fail with exit code 1: a missing folder, a path through a regular
// file, and an existing folder.
TEST_F(TolvaxInputs, MissingOrUnusableOutputFolderIsAnError)
{
    MakePdf(At("a.pdf"), "a");
    WriteBytes(At("file"), "x");
    ASSERT_TRUE(QDir().mkdir(At("dir.pdf")));
    struct Case {
        QString output;
        const char* says;
    } cases[] = {{At("nowhere/out.pdf"), "nowhere"}, {At("file/out.pdf"), "file"}, {At("dir.pdf"), "is a folder"}};
    for (const Case& c : cases) {
        TolvaxResult r = RunTolvax({"-merge", At("a.pdf"), "-o", c.output});
        EXPECT_EQ(r.exitCode, 1) << Utf8(c.output);
        EXPECT_TRUE(r.err.contains(c.says)) << Utf8(r.err);
    }
    // The existing folder named like the output must survive the failed run.
    EXPECT_TRUE(QFileInfo(At("dir.pdf")).isDir());
}

// One kind of broken input: make creates it, says is the reason text expected in its report line,
// and code is the code expected on the final failure line.
struct BadInput {
    const char* name;
    std::function<void(const QString&)> make;
    const char* says;
    std::string_view code; // in the failure line
};

TEST_F(TolvaxInputs, EveryBadInputIsNamedAndNothingIsWritten)
{
    const std::vector<BadInput> bad = {
        {"empty.pdf", [](const QString& p) { WriteBytes(p, ""); }, "is empty", MergeFailureCode::kNotPdf},
        {"text.pdf", [](const QString& p) { WriteBytes(p, "just some text, not a document\n"); }, "not a PDF",
         MergeFailureCode::kNotPdf},
        {"locked.pdf",
         [](const QString& p) {
             PdfPlan s;
             s.lock = PdfPlan::Lock::UserPassword;
             WritePdf(Utf8(p), s);
         },
         "password", MergeFailureCode::kEncrypted},
        {"hopeless.pdf", [](const QString& p) { WriteBytes(p, "%PDF-1.4\n%garbage only, no objects at all\n"); },
         "damaged", MergeFailureCode::kDamaged},
    };
    // A few inputs are read ahead on a second thread, many on the main one:
    // both must name every bad file.
    for (const int goodOnes : {2, 80}) {
        // Each pass uses its own folder so its pattern cannot pick up files from the other pass.
        const QString dir = QString("folder-%1/").arg(goodOnes);
        ASSERT_TRUE(QDir().mkdir(At(dir)));
        MakePdf(At(dir + "0-good.pdf"), "good");
        for (const BadInput& b : bad)
            b.make(At(dir + b.name));
        // Together with 0-good.pdf and zz-good.pdf this gives goodOnes good files. With 2 the loop
        // adds none; with 80 it adds g1 to g78.
        for (int i = 1; i + 1 < goodOnes; ++i)
            MakePdf(At(dir + QString("g%1-good.pdf").arg(i)), "good" + std::to_string(i));
        MakePdf(At(dir + "zz-good.pdf"), "good2");

        TolvaxResult r = RunTolvax({"-merge", At(dir + "*.pdf"), "-o", At(dir + "out.pdf")});
        EXPECT_EQ(r.exitCode, 1) << goodOnes;
        // The output lies inside the scanned folder and must still not be written.
        EXPECT_FALSE(Exists(At(dir + "out.pdf")));
        // The failure line names the first bad file in merge order.
        const std::optional<MergeFailure> failure = LastLineFailure(r.errBytes);
        ASSERT_TRUE(failure) << Utf8(r.err);
        EXPECT_EQ(failure->code, MergeFailureCode::kNotPdf);
        // In merge order, empty.pdf is the first bad file after 0-good.pdf, so its code and path
        // end up on the failure line.
        EXPECT_EQ(failure->file, Utf8(At(dir + "empty.pdf")));
        // Dropping the final failure line leaves only the per-file reports for the checks below.
        QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        lines.removeLast();
        for (const BadInput& b : bad) {
            const QStringList mentions = lines.filter(QString::fromUtf8(b.name));
            ASSERT_EQ(mentions.size(), 1) << b.name << "\n" << Utf8(r.err);
            // Each bad file is named exactly once, and its line carries its own reason.
            EXPECT_TRUE(mentions.front().contains(QString::fromUtf8(b.says))) << Utf8(mentions.front());
        }
        // No good file may appear in any report line.
        EXPECT_TRUE(lines.filter("good").isEmpty()) << Utf8(r.err);
    }
    // Copies placed outside the numbered folders, used for the one-bad-file runs below.
    MakePdf(At("0-good.pdf"), "good");
    for (const BadInput& b : bad)
        b.make(At(b.name));

    // One bad file alone spoils the merge just the same.
    for (const BadInput& b : bad) {
        // Only two inputs are given, so the bad one is the sole cause of the failure.
        TolvaxResult one = RunTolvax({"-merge", At("0-good.pdf"), At(b.name), "-o", At("one.pdf")});
        EXPECT_EQ(one.exitCode, 1) << b.name;
        EXPECT_FALSE(Exists(At("one.pdf"))) << b.name;
        const std::optional<MergeFailure> f = LastLineFailure(one.errBytes);
        ASSERT_TRUE(f) << b.name << "\n" << Utf8(one.err);
        // Here the code must match each kind, e.g. kEncrypted for locked.pdf and kDamaged for
        // hopeless.pdf.
        EXPECT_EQ(f->code, b.code) << b.name;
        EXPECT_EQ(f->file, Utf8(At(b.name)));
        EXPECT_NE(f->message.find(b.says), std::string::npos) << f->message;
    }
}

TEST_F(TolvaxInputs, RestrictedButOpenableAndRepairableInputsAreMerged)
{
    PdfPlan restricted;
    restricted.pages = 2;
    restricted.marker = "restricted";
    // Unlike the UserPassword lock above, which fails as kEncrypted, this lock must be merged.
    restricted.lock = PdfPlan::Lock::OwnerOnly;
    WritePdf(Utf8(At("1.pdf")), restricted);

    // A broken cross-reference table: the document is intact, its index is not.
    MakePdf(At("2.pdf"), "repaired", 2);
    QByteArray bytes = ReadBytes(At("2.pdf"));
    // The last "xref" is replaced by the same-length "xfer". Every other byte offset stays
    // unchanged, but the index can no longer be read as written.
    const int xref = bytes.lastIndexOf("xref");
    ASSERT_GT(xref, 0);
    bytes.replace(xref, 4, "xfer");
    WriteBytes(At("2.pdf"), bytes);

    TolvaxResult r = RunTolvax({"-merge", At("*.pdf"), "-o", At("out.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(ReadPdf(Utf8(At("out.pdf"))).markers,
              (std::vector<std::string>{"restricted-0", "restricted-1", "repaired-0", "repaired-1"}));
    // 2 + 2 pages, counted in the report that tolvax prints to stderr.
    EXPECT_EQ(Report(r.errBytes).pages, 4) << Utf8(r.err);
    const QStringList warnings = WithoutReport(r.errBytes).split('\n', Qt::SkipEmptyParts);
    // Only the repaired file earns a warning; the restricted one merges silently.
    ASSERT_EQ(warnings.size(), 1) << Utf8(r.err);
    EXPECT_TRUE(warnings.front().contains("2.pdf") && warnings.front().contains("repaired")) << Utf8(r.err);
}

// Opening an encrypted input decrypts its strings and streams: a wrong key or
// cipher mode shows as garbled page markers or a failed merge.
TEST_F(TolvaxInputs, InputsEncryptedByEveryStandardMethodAreDecrypted)
{
    // Each lock is paired with a marker that names it. The files 1.pdf to 4.pdf are merged in this
    // order.
    const std::vector<std::pair<PdfPlan::Lock, std::string>> locks = {
        {PdfPlan::Lock::Rc4Bits40, "rc4-40"},
        {PdfPlan::Lock::Rc4Bits128, "rc4-128"},
        {PdfPlan::Lock::Aes128, "aes-128"},
        {PdfPlan::Lock::OwnerOnly, "aes-256"},
    };
    std::vector<std::string> expected;
    for (size_t i = 0; i < locks.size(); ++i) {
        PdfPlan s;
        s.pages = 2;
        s.marker = locks[i].second;
        s.lock = locks[i].first;
        // One outline item per input, pointing at its second page.
        s.outlines = {{"Second page", 1, false, {}, {}}};
        WritePdf(Utf8(At(QString("%1.pdf").arg(i + 1))), s);
        expected.push_back(s.marker + "-0");
        expected.push_back(s.marker + "-1");
    }
    TolvaxResult r = RunTolvax({"-merge", At("*.pdf"), "-o", At("out.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    PdfContents c = ReadPdf(Utf8(At("out.pdf")));
    EXPECT_EQ(c.markers, expected);
    // The merged outline holds two entries per input. The odd-numbered ones are the copied "Second
    // page" items. For the third input (i = 2), entry 5 must point at page 5, its second page
    // after pages 0 to 3.
    ASSERT_EQ(c.outline.size(), 2 * locks.size());
    for (size_t i = 0; i < locks.size(); ++i) {
        EXPECT_EQ(c.outline[2 * i + 1].title, "Second page") << locks[i].second;
        EXPECT_EQ(c.outline[2 * i + 1].page, static_cast<int>(2 * i + 1)) << locks[i].second;
    }
}

TEST_F(TolvaxInputs, ManyInputsNeedFewFileDescriptors)
{
    ASSERT_TRUE(QDir().mkdir(At("many")));
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        PdfPlan s;
        s.marker = "m" + std::to_string(i);
        s.payloadBytes = 2000; // streams that stay in the inputs until the write
        WritePdf(Utf8(At("many/" + QString::number(i) + ".pdf")), s);
    }
    TolvaxRunOptions few;
    few.maxOpenFiles = 32;
    // With at most 32 files open, the 300 inputs cannot each keep a descriptor until the write,
    // yet the merge must succeed.
    TolvaxResult r = RunTolvax({"-merge", At("many/*.pdf"), "-o", At("out.pdf")}, few);
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    PdfContents c = ReadPdf(Utf8(At("out.pdf")));
    std::vector<std::string> inOrder;
    for (int i = 0; i < count; ++i)
        inOrder.push_back("m" + std::to_string(i) + "-0");
    // Natural order gives m0 to m299, so 10.pdf follows 9.pdf rather than 1.pdf.
    EXPECT_EQ(c.markers, inOrder);
}

} // namespace
