// tolvax: what the merged document keeps of its inputs: bookmarks, named
// destinations, links, form fields and page labels.
#include "PdfFactory.h"
#include "TolvaxRun.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

void PrintTo(const OutlineLine& l, std::ostream* os)
{
    *os << "{" << l.depth << ", \"" << l.title << "\", page " << l.page << ", count " << l.count << "}";
}

namespace {

using Kind = LinkSpec::Kind;

class TolvaxStructure : public ::testing::Test {
protected:
    void SetUp() override
    {
        PdfPlan a;
        a.pages = 3;
        a.marker = "a";
        a.outlines = {{"Intro", 0, false, {}, {}},
                      {"Part", 1, true, {}, {{"Detail", 2, false, {}, {{"Deep", 2, false, {}, {}}}}}},
                      {"Named", -1, false, "shared", {}}};
        a.nameTreeDests = {{"shared", 2}, {"onlyA", 1}};
        a.dictDests = {{"old", 0}};
        a.links = {{0, Kind::Page, 2, {}},
                   {0, Kind::NamedString, 0, "shared"},
                   {0, Kind::NamedName, 0, "old"},
                   {0, Kind::GoToAction, 0, "shared"},
                   {0, Kind::Uri, 0, "https://example.com/a"}};
        a.labels = {{0, 'r', "", 1}, {2, 'D', "A-", 1}};
        a.formField = "name";
        WritePdf(Utf8(At("A.pdf")), a);

        PdfPlan b;
        b.pages = 2;
        b.marker = "b";
        b.inheritedMediaBox = false;
        b.outlines = {{"B one", 1, false, {}, {{"B kid", 0, false, {}, {}}}}};
        b.nameTreeDests = {{"shared", 1}};
        b.links = {{0, Kind::NamedString, 0, "shared"}, {1, Kind::Page, 0, {}}};
        b.formField = "name";
        WritePdf(Utf8(At("b.pdf")), b);

        PdfPlan c; // no bookmarks, no names, no links
        c.marker = "c";
        WritePdf(Utf8(At("\xC3\xA7 3.pdf")), c);
    }

    PdfContents Merge(QStringList extra = {})
    {
        QStringList args{"-merge", At("*.pdf"), "-o", At("out/merged.pdf")};
        args += extra;
        QDir().mkpath(At("out"));
        TolvaxResult r = RunTolvax(args);
        EXPECT_EQ(r.exitCode, 0) << Utf8(r.err);
        EXPECT_TRUE(OnlyReport(r.errBytes)) << Utf8(r.err);
        return ReadPdf(Utf8(At("out/merged.pdf")));
    }

    QString At(const QString& rel) const { return tmp.filePath(rel); }
    QTemporaryDir tmp;
};

TEST_F(TolvaxStructure, PagesOfAllInputsInOrder)
{
    EXPECT_EQ(Merge().markers, (std::vector<std::string>{"a-0", "a-1", "a-2", "b-0", "b-1", "c-0"}));
}

TEST_F(TolvaxStructure, OneBookmarkPerFileWithTheFilesOwnBookmarksBeneath)
{
    const std::vector<OutlineLine> expected = {
        {0, "A", 0, -4},         // closed; opened it shows Intro, Part, Detail, Named
        {1, "Intro", 0, 0},
        {1, "Part", 1, 1},       // open, shows Detail only: Detail is closed
        {2, "Detail", 2, -1},
        {3, "Deep", 2, 0},
        {1, "Named", 2, 0},      // through the named destination "shared" of A
        {0, "b", 3, -1},
        {1, "B one", 4, -1},
        {2, "B kid", 3, 0},
        {0, "\xC3\xA7 3", 5, 0}, // no bookmarks of its own: just the file's entry
    };
    EXPECT_EQ(Merge().outline, expected);
}

TEST_F(TolvaxStructure, NoBookmarksWritesNoneButKeepsLinks)
{
    PdfContents c = Merge({"--no-bookmarks"});
    EXPECT_TRUE(c.outline.empty());
    EXPECT_EQ(c.markers.size(), 6u);
    EXPECT_EQ(c.linkTargets[0], (std::vector<int>{2, 2, 0, 2}));
}

TEST_F(TolvaxStructure, NamedDestinationsSharedByTwoInputsAreRenamed)
{
    PdfContents c = Merge();
    std::map<std::string, int> names(c.namedDests.begin(), c.namedDests.end());
    EXPECT_EQ(names, (std::map<std::string, int>{{"shared", 2}, {"onlyA", 1}, {"old", 0}, {"shared-2", 4}}));
}

TEST_F(TolvaxStructure, LinksLandOnTheirPagesInTheMergedFile)
{
    PdfContents c = Merge();
    ASSERT_EQ(c.linkTargets.size(), 6u);
    // A: page link, string name, old-style name, GoTo action; the web link is counted apart.
    EXPECT_EQ(c.linkTargets[0], (std::vector<int>{2, 2, 0, 2}));
    // b: its "shared" is b's second page, not A's; its page link goes back to its first page.
    EXPECT_EQ(c.linkTargets[3], (std::vector<int>{4}));
    EXPECT_EQ(c.linkTargets[4], (std::vector<int>{3}));
    EXPECT_EQ(c.uris, (std::vector<std::string>{"https://example.com/a"}));
}

TEST_F(TolvaxStructure, FormFieldsOfBothInputsSurviveUnderDistinctNames)
{
    std::vector<std::string> fields = Merge().fieldNames;
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_NE(fields[0], fields[1]);
    EXPECT_TRUE(std::count(fields.begin(), fields.end(), "name") == 1);
}

TEST_F(TolvaxStructure, PageLabelsAreKeptAndPagesWithoutShowTheirNumber)
{
    EXPECT_EQ(Merge().pageLabels, (std::vector<std::string>{"i", "ii", "A-1", "4", "5", "6"}));
}

} // namespace
