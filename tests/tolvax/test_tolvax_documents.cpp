// tolvax: what real documents hold beyond pages and bookmarks (layers, form
// fields across pages, attachments, relative links, page labels) survives
// the merge, also when one file is merged twice and every name clashes; and
// files that readers open although they look odd are merged.
#include "PdfFactory.h"
#include "TolvaxRun.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Kind = LinkSpec::Kind;
using Lines = std::vector<std::string>;

// Each test gets its own temporary directory; result keeps the last MergeTwice run so a test can
// check its standard error.
class TolvaxDocuments : public ::testing::Test {
protected:
    QString At(const QString& rel) const { return tmp.filePath(rel); }

    // Writes the plan as 1.pdf and the same bytes as 2.pdf, merges both and
    // reads the result.
    PdfContents MergeTwice(const PdfPlan& plan)
    {
        WritePdf(Utf8(At("1.pdf")), plan);
        // Identical bytes, so every name in the second copy clashes with the first.
        EXPECT_TRUE(QFile::copy(At("1.pdf"), At("2.pdf")));
        result = RunTolvax({"-merge", At("1.pdf"), At("2.pdf"), "-o", At("out.pdf")});
        EXPECT_EQ(result.exitCode, 0) << Utf8(result.err);
        // On failure empty contents are returned, so the comparisons fail instead of reading a
        // missing file.
        return result.exitCode == 0 ? ReadPdf(Utf8(At("out.pdf"))) : PdfContents{};
    }

    QTemporaryDir tmp;
    TolvaxResult result;
};

TEST_F(TolvaxDocuments, HiddenLayersStayHiddenAndEachFileListsItsOwn)
{
    PdfPlan plan;
    plan.pages = 2;
    plan.layers = {{"Notes", false, {0}}, {"Grid", true, {0, 1}}};
    PdfContents c = MergeTwice(plan);
    const std::vector<Lines> perPage = {{"Notes (hidden)", "Grid"}, {"Grid"}};
    // Each copy keeps its layers per page and their hidden state; the panel lists each input under
    // its own heading, "1" and "2".
    EXPECT_EQ(c.pageLayers, (std::vector<Lines>{perPage[0], perPage[1], perPage[0], perPage[1]}));
    EXPECT_EQ(c.layerPanel, (Lines{"1", "  Notes", "  Grid", "2", "  Notes", "  Grid"}));
    EXPECT_TRUE(OnlyReport(result.errBytes)) << Utf8(result.err);
}

TEST_F(TolvaxDocuments, FieldOnTwoPagesStaysOneFieldAndOnlyClashesBetweenFilesAreRenamed)
{
    PdfPlan plan;
    plan.pages = 3;
    plan.spanningField = "Adresse 1";
    plan.fieldParent = "Kunde";
    plan.formField = "Datum";
    PdfContents twice = MergeTwice(plan);
    // The second copy starts at merged page 3; only top-level names get "-2", so the child under
    // Kunde-2 keeps its name and its two widgets stay one field.
    EXPECT_EQ(twice.fieldPages, (std::map<std::string, std::vector<int>>{{"Kunde.Adresse 1", {0, 1}},
                                                                        {"Datum", {0}},
                                                                        {"Kunde-2.Adresse 1", {3, 4}},
                                                                        {"Datum-2", {3}}}));

    // With a file that uses other names, nothing is renamed.
    PdfPlan other;
    other.formField = "Betrag";
    // 2.pdf becomes a one-page file, so Betrag lands on merged page 3.
    WritePdf(Utf8(At("2.pdf")), other);
    ASSERT_EQ(RunTolvax({"-merge", At("1.pdf"), At("2.pdf"), "-o", At("mixed.pdf")}).exitCode, 0);
    EXPECT_EQ(ReadPdf(Utf8(At("mixed.pdf"))).fieldPages,
              (std::map<std::string, std::vector<int>>{{"Kunde.Adresse 1", {0, 1}}, {"Datum", {0}}, {"Betrag", {3}}}));
}

TEST_F(TolvaxDocuments, AttachmentsAreCarriedOverUnderDistinctNames)
{
    PdfPlan plan;
    plan.attachments = {{"factur-x.xml", "<Invoice>42</Invoice>", 0}, {"README", "read me", -1}};
    PdfContents c = MergeTwice(plan);
    // The suffix goes before the extension, as in factur-x-2.xml; README has none, so it is
    // appended.
    EXPECT_EQ(c.attachments, (std::map<std::string, std::string>{{"factur-x.xml", "<Invoice>42</Invoice>"},
                                                                 {"factur-x-2.xml", "<Invoice>42</Invoice>"},
                                                                 {"README", "read me"},
                                                                 {"README-2", "read me"}}));
    // Only factur-x.xml is shown by an annotation, once per copy.
    EXPECT_EQ(c.annotationFiles, (Lines{"<Invoice>42</Invoice>", "<Invoice>42</Invoice>"}));
}

TEST_F(TolvaxDocuments, RelativeLinksLeadWhereTheirFilesBaseSaid)
{
    PdfPlan plan;
    plan.uriBase = "https://example.com/docs/guide/";
    for (const char* target : {"../faq.html#top", "chapter2.html", "/index.html", "https://other.org/x", "mailto:a@b.c"})
        plan.links.push_back({0, Kind::Uri, 0, target});
    // Targets resolve as relative references do: "../" climbs out of guide/, a leading "/" keeps
    // only the host, and absolute addresses stay as they are.
    const Lines once = {"https://example.com/docs/faq.html#top", "https://example.com/docs/guide/chapter2.html",
                        "https://example.com/index.html", "https://other.org/x", "mailto:a@b.c"};
    Lines expected = once;
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(MergeTwice(plan).uris, expected);
}

TEST_F(TolvaxDocuments, PagesBeforeTheFirstLabelRangeShowTheirNumber)
{
    PdfPlan plan;
    plan.pages = 4;
    plan.labels = {{2, 'r', "", 1}};
    // The range starts at page 2, so pages 0 and 1 have no label and show their merged page
    // number: the second copy's unlabelled pages read 5 and 6.
    EXPECT_EQ(MergeTwice(plan).pageLabels, (Lines{"1", "2", "i", "ii", "5", "6", "i", "ii"}));
}

TEST_F(TolvaxDocuments, FileWithJunkBeforeItsHeaderIsMerged)
{
    PdfPlan plan;
    plan.marker = "late";
    WritePdf(Utf8(At("1.pdf")), plan);
    QFile file(At("1.pdf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    file.close();
    // An HTTP header and 2048 bytes of filler go before the PDF header.
    QByteArray junk = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n\r\n";
    junk += QByteArray(2048, 'x');
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(junk + pdf);
    file.close();
    plan.marker = "plain";
    WritePdf(Utf8(At("2.pdf")), plan);
    ASSERT_TRUE(QFile::copy(At("1.pdf"), At("3.pdf")));

    // QProcess runs no shell, so the pattern reaches tolvax as written; the expected markers
    // follow 1.pdf, 2.pdf, 3.pdf.
    TolvaxResult r = RunTolvax({"-merge", At("*.pdf"), "-o", At("out.pdf")});
    ASSERT_EQ(r.exitCode, 0) << Utf8(r.err);
    EXPECT_EQ(ReadPdf(Utf8(At("out.pdf"))).markers, (Lines{"late-0", "plain-0", "late-0"}));
}

struct LockCase {
    PdfPlan::Lock lock;
    int exitCode;
    const char* says;
};

TEST_F(TolvaxDocuments, FileLockingOnlyItsAttachmentsIsMergedWithoutThem)
{
    // AttachmentsOnly merges with one warning per locked file and drops its attachment; PagesToo
    // needs a password, so the run fails with no output file.
    const LockCase cases[] = {
        {PdfPlan::Lock::AttachmentsOnly, 0, "1 attachment(s) are encrypted"},
        {PdfPlan::Lock::PagesToo, 1, "needs a password"},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.says);
        PdfPlan plan;
        plan.pages = 2;
        plan.marker = "locked";
        plan.lock = c.lock;
        plan.attachments = {{"invoice.xml", "<Invoice/>", 1}};
        WritePdf(Utf8(At("locked.pdf")), plan);
        PdfPlan good;
        good.marker = "good";
        good.attachments = {{"invoice.xml", "<Other/>", -1}};
        WritePdf(Utf8(At("good.pdf")), good);
        // Removed so Exists below reflects this case's run only.
        QFile::remove(At("out.pdf"));
        QFile::remove(At("locked-again.pdf"));
        ASSERT_TRUE(QFile::copy(At("locked.pdf"), At("locked-again.pdf")));

        TolvaxResult r = RunTolvax(
            {"-merge", At("locked.pdf"), At("good.pdf"), At("locked-again.pdf"), "-o", At("out.pdf")});
        EXPECT_EQ(r.exitCode, c.exitCode) << Utf8(r.err);
        for (const char* name : {"locked.pdf: ", "locked-again.pdf: "})
            EXPECT_TRUE(r.err.split('\n').filter(name).filter(c.says).size() == 1) << name << Utf8(r.err);
        EXPECT_EQ(Exists(At("out.pdf")), c.exitCode == 0);
        if (c.exitCode != 0)
            continue;
        PdfContents merged = ReadPdf(Utf8(At("out.pdf")));
        EXPECT_EQ(merged.markers, (Lines{"locked-0", "locked-1", "good-0", "locked-0", "locked-1"}));
        // Only good.pdf's attachment remains, and with no clash it keeps its name.
        EXPECT_EQ(merged.attachments, (std::map<std::string, std::string>{{"invoice.xml", "<Other/>"}}));
        EXPECT_TRUE(merged.annotationFiles.empty());
    }
}

TEST_F(TolvaxDocuments, PageWithThousandsOfAnnotationsKeepsThemAll)
{
    PdfPlan plan;
    plan.marker = "busy";
    // Even i adds a web link, odd i a link to page 0: 2000 of each per copy.
    for (int i = 0; i < 4000; ++i)
        plan.links.push_back({0, i % 2 ? Kind::Page : Kind::Uri, 0, "https://example.com/" + std::to_string(i)});
    PdfContents c = MergeTwice(plan);
    ASSERT_EQ(c.linkTargets.size(), 2u);
    // The second copy's page 0 is merged page 1, so its internal links follow it there.
    EXPECT_EQ(c.linkTargets[0], std::vector<int>(2000, 0));
    EXPECT_EQ(c.linkTargets[1], std::vector<int>(2000, 1));
    EXPECT_EQ(c.uris.size(), 4000u);
}

} // namespace
