// tolvax: the lines that end a merge's standard error say how many files and
// pages it merged, which form fields it renamed and which attachments it left
// out, next to the readable warnings.
#include "PdfFactory.h"
#include "TolvaxRun.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Each test gets a fresh temporary folder, removed with the fixture; inputs are named relative to
// it through At.
class TolvaxReport : public ::testing::Test {
protected:
    QString At(const QString& rel) const { return tmp.filePath(rel); }

    // Merges `files` (names below the temporary folder) in this order.
    TolvaxResult Merge(const QStringList& files)
    {
        QStringList args{"-merge"};
        for (const QString& file : files)
            args << At(file);
        // Output always goes to out.pdf here, so a test that merges several times reads only the
        // latest result.
        args << "-o" << At("out.pdf");
        TolvaxResult r = RunTolvax(args);
        // EXPECT, not ASSERT: a failed run is still returned so the caller's checks also run, with
        // the program's standard error printed.
        EXPECT_EQ(r.exitCode, 0) << Utf8(r.err);
        return r;
    }

    QString LastLine(const QByteArray& err) const
    {
        // Skipping empty parts drops the piece after a trailing newline: "w\ntolvax: merged: 1
        // 1\n" gives "tolvax: merged: 1 1"; no output gives an empty string.
        const QStringList lines = QString::fromUtf8(err).split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.back();
    }

    QTemporaryDir tmp;
};

// Only the field base name and count are set; pages stay at PdfPlan's default.
PdfPlan Fields(const std::string& name, int count)
{
    PdfPlan plan;
    plan.formField = name;
    plan.formFields = count;
    return plan;
}

TEST_F(TolvaxReport, TheLastLineCountsTheFilesAndPagesMerged)
{
    // Pages per input: one file of 1 page, three files of 6 pages in all, and five files of 20.
    const std::vector<int> cases[] = {{1}, {2, 3, 1}, {4, 4, 4, 4, 4}};
    int job = 0;
    for (const std::vector<int>& pages : cases) {
        // Separate subfolders keep the same names 0.pdf, 1.pdf and so on from clashing between
        // cases.
        const QString folder = QStringLiteral("job%1/").arg(job++);
        ASSERT_TRUE(QDir().mkpath(At(folder)));
        QStringList files;
        int total = 0;
        for (size_t i = 0; i < pages.size(); ++i) {
            PdfPlan plan;
            plan.pages = pages[i];
            files << folder + QString::number(i) + ".pdf";
            WritePdf(Utf8(At(files.back())), plan);
            total += pages[i];
        }
        SCOPED_TRACE(Utf8(files.join(' ')));
        const TolvaxResult r = Merge(files);
        MergeReport expected;
        // With only inputs and pages set, the whole-report comparison also demands no renamed
        // fields and no left-out attachments.
        expected.inputs = static_cast<long long>(pages.size());
        expected.pages = total;
        EXPECT_EQ(Report(r.errBytes), expected);
        // For the case {2, 3, 1} this is "tolvax: merged: 3 6".
        EXPECT_EQ(LastLine(r.errBytes), QStringLiteral("tolvax: merged: %1 %2").arg(pages.size()).arg(total));
        EXPECT_EQ(ReadPdf(Utf8(At("out.pdf"))).markers.size(), size_t(total));
    }
}

// Each renamed top-level field is listed with the file it came from, its
// name there and its name in the merged file, as UTF-8.
TEST_F(TolvaxReport, EveryRenamedFieldIsListedWithItsFileAndBothNames)
{
    const std::string utf8 = "Gr\xc3\xb6\xc3\x9f" "e \xd0\xa1\xd1\x83\xd0\xbc\xd0\xbc\xd0\xb0";
    const QString spaced = QStringLiteral("2 b%.pdf"), accented = QString::fromUtf8("3 \xc3\xbc.pdf");
    WritePdf(Utf8(At("1.pdf")), Fields("Datum", 2));   // Datum, Datum 2
    WritePdf(Utf8(At(spaced)), Fields("Datum", 3));    // Datum, Datum 2, Datum 3
    WritePdf(Utf8(At(accented)), Fields("Datum", 1));  // Datum
    WritePdf(Utf8(At("4.pdf")), Fields(utf8, 1));
    WritePdf(Utf8(At("5.pdf")), Fields(utf8, 1));
    WritePdf(Utf8(At("6.pdf")), Fields("Betrag", 1));

    // Order decides who keeps a name: 1.pdf holds Datum and Datum 2, so the spaced file's become
    // Datum-2 and Datum 2-2 while its Datum 3 stays; the accented file's Datum then finds Datum-2
    // taken and becomes Datum-3; 5.pdf's name gets -2.
    const TolvaxResult r = Merge({"1.pdf", spaced, accented, "4.pdf", "5.pdf", "6.pdf"});
    const std::vector<RenamedField> expected = {
        {Utf8(At(spaced)), "Datum", "Datum-2"},
        {Utf8(At(spaced)), "Datum 2", "Datum 2-2"},
        {Utf8(At(accented)), "Datum", "Datum-3"},
        {Utf8(At("5.pdf")), utf8, utf8 + "-2"},
    };
    const MergeReport report = Report(r.errBytes);
    EXPECT_EQ(report.renamedFields, expected);
    EXPECT_EQ(report.renamedFieldsNotListed, 0u);
    EXPECT_EQ(report.inputs, 6);
    EXPECT_TRUE(OnlyReport(r.errBytes)) << Utf8(r.err);
    const std::vector<std::string> names = ReadPdf(Utf8(At("out.pdf"))).fieldNames;
    for (const RenamedField& field : expected)
        EXPECT_NE(std::find(names.begin(), names.end(), field.to), names.end()) << field.to;
}

TEST_F(TolvaxReport, RenamedFieldsBeyondTheListAreCounted)
{
    // Both files hold the same 300 names, so each of b.pdf's fields is renamed, more than the
    // report lists.
    constexpr int kFields = 300;
    WritePdf(Utf8(At("a.pdf")), Fields("F", kFields));
    WritePdf(Utf8(At("b.pdf")), Fields("F", kFields));
    const TolvaxResult r = Merge({"a.pdf", "b.pdf"});
    const MergeReport report = Report(r.errBytes);
    EXPECT_EQ(report.inputs, 2);
    EXPECT_EQ(report.pages, 2);
    ASSERT_FALSE(report.renamedFields.empty()) << Utf8(r.err);
    EXPECT_LT(report.renamedFields.size(), size_t(kFields));
    // Listed plus counted renames must add up to all 300.
    EXPECT_EQ(report.renamedFields.size() + report.renamedFieldsNotListed, size_t(kFields));
    EXPECT_EQ(report.renamedFields.front(), (RenamedField{Utf8(At("b.pdf")), "F", "F-2"}));
    // The whole standard error must fit in ChildProcess::kErrorOutputTail bytes, so a reader
    // keeping only that tail still gets the full report.
    EXPECT_LE(r.errBytes.size(), ChildProcess::kErrorOutputTail);
    EXPECT_TRUE(LastLine(r.errBytes).startsWith("tolvax: merged: "));
}

// A file whose attachments need a password is merged without them: the
// warning says so in words, the report with the file and the count.
TEST_F(TolvaxReport, AttachmentsLeftOutAreCountedPerFile)
{
    PdfPlan locked;
    locked.pages = 2;
    locked.lock = PdfPlan::Lock::AttachmentsOnly;
    locked.attachments = {{"invoice.xml", "<Invoice/>", 1}, {"notes.txt", "notes", -1}};
    WritePdf(Utf8(At("locked.pdf")), locked);
    // A second copy, with a space in its name, shows the count is kept per file.
    ASSERT_TRUE(QFile::copy(At("locked.pdf"), At("locked again.pdf")));
    PdfPlan good;
    good.attachments = {{"invoice.xml", "<Other/>", -1}};
    WritePdf(Utf8(At("good.pdf")), good);

    // Pages: 2 + 1 + 2 = 5.
    const TolvaxResult r = Merge({"locked.pdf", "good.pdf", "locked again.pdf"});
    MergeReport expected;
    expected.inputs = 3;
    expected.pages = 5;
    expected.leftOutAttachments = {{Utf8(At("locked.pdf")), 2}, {Utf8(At("locked again.pdf")), 2}};
    EXPECT_EQ(Report(r.errBytes), expected);
    EXPECT_EQ(r.err.split('\n').filter("2 attachment(s) are encrypted and need a password: left out").size(), 2)
        << Utf8(r.err);
    // Only good.pdf's attachment, with its own content, reaches the merged file.
    EXPECT_EQ(ReadPdf(Utf8(At("out.pdf"))).attachments, (std::map<std::string, std::string>{{"invoice.xml", "<Other/>"}}));
}

} // namespace
