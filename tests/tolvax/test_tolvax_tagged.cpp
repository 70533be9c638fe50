// tolvax: what the merged document keeps of its inputs' logical structure:
// structure trees a reader follows from page content to element and back,
// roles, classes and IDs, /MarkInfo and /Lang.
#include "TaggedPdf.h"
#include "TolvaxRun.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Damage = TaggedPlan::Damage;
using Lines = std::vector<std::string>;

class TolvaxTagged : public ::testing::Test {
protected:
    // Merges the plans, written as A.pdf, B.pdf, ... in that order.
    TaggedContents Merge(const std::vector<TaggedPlan>& plans)
    {
        QStringList args{"-merge"};
        for (size_t i = 0; i < plans.size(); ++i) {
            const QString path = tmp.filePath(QString(QChar('A' + static_cast<int>(i))) + ".pdf");
            WriteTaggedPdf(Utf8(path), plans[i]);
            args << path;
        }
        args << "-o" << tmp.filePath("out.pdf");
        result = RunTolvax(args);
        EXPECT_EQ(result.exitCode, 0) << Utf8(result.err);
        return result.exitCode == 0 ? ReadTagged(Utf8(tmp.filePath("out.pdf"))) : TaggedContents{};
    }

    QTemporaryDir tmp;
    TolvaxResult result;
};

TaggedPlan English()
{
    TaggedPlan a;
    a.pages = {{"a title", "a text"}, {"a more"}};
    a.lang = "en-GB";
    return a;
}

TaggedPlan German()
{
    TaggedPlan b;
    b.pages = {{"b title", "b text"}};
    b.lang = "de-DE";
    b.headingMapsTo = "H2"; // the same role name and class name as English(), meaning otherwise
    b.align = "End";
    return b;
}

TEST_F(TolvaxTagged, EachInputsTreeReadsBackInPageOrderUnderItsOwnPart)
{
    const TaggedContents merged = Merge({English(), German()});
    EXPECT_TRUE(OnlyReport(result.errBytes)) << Utf8(result.err);
    EXPECT_EQ(merged.top, "Document");
    EXPECT_EQ(merged.parts, (Lines{"Part A en-GB", "Part B de-DE"}));
    // Headings keep the standard role and alignment their own file gave them.
    EXPECT_EQ(merged.reading, (Lines{"0 H1/Center a title", "0 P a text", "1 H1/Center a more", "0 Link Link",
                                     "0 Figure Image", "2 H2/End b title", "2 P b text", "2 Link Link",
                                     "2 Figure Image"}));
    EXPECT_EQ(merged.faults, Lines{});
    EXPECT_EQ(merged.ids, (Lines{"h0", "h0-2", "h1"}));
    EXPECT_EQ(merged.marked, true);
    EXPECT_EQ(merged.lang, "en-GB");
}

// A tagged link is read from its stored text with the tree, before its
// web address is resolved against the file's base: read later, it would
// undo that.
TEST_F(TolvaxTagged, TaggedLinksKeepTheirResolvedWebAddress)
{
    TaggedPlan a = English();
    a.linkUri = "guide/chapter2.html";
    a.uriBase = "https://example.com/docs/";
    TaggedPlan b = German();
    b.linkUri = "https://other.org/x";
    const TaggedContents merged = Merge({a, b});
    EXPECT_EQ(merged.linkUris, (Lines{"https://example.com/docs/guide/chapter2.html", "https://other.org/x"}));
    EXPECT_EQ(merged.faults, Lines{});
}

TEST_F(TolvaxTagged, ThreeInputsOfOneKindShareRolesAndClasses)
{
    const TaggedContents merged = Merge({English(), English(), English()});
    ASSERT_EQ(merged.reading.size(), 15u);
    EXPECT_EQ(merged.reading[10], "4 H1/Center a title");
    EXPECT_EQ(merged.faults, Lines{});
    EXPECT_EQ(merged.ids, (Lines{"h0", "h0-2", "h0-3", "h1", "h1-2", "h1-3"}));
}

// Inputs without a tree: the merged file is not marked as a whole, and the
// keys their pages carry no longer lead into another input's tree.
TEST_F(TolvaxTagged, UntaggedInputsLeaveTheMergedFileUnmarked)
{
    TaggedPlan untagged;
    untagged.pages = {{"u text"}};
    untagged.tree = false;
    untagged.marked = false;
    untagged.link = false;
    untagged.lang = "fr-FR";

    struct Case {
        const char* name;
        std::vector<TaggedPlan> plans;
        Lines parts;
        std::string lang;
        std::vector<bool> pageKeys;
    } cases[] = {
        {"untagged last", {English(), untagged}, {"Part A en-GB"}, "en-GB", {true, true, false}},
        {"untagged first", {untagged, German()}, {"Part B de-DE"}, "fr-FR", {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaggedContents merged = Merge(c.plans);
        EXPECT_EQ(merged.parts, c.parts);
        EXPECT_EQ(merged.marked, false);
        EXPECT_EQ(merged.lang, c.lang);
        EXPECT_EQ(merged.pageKeys, c.pageKeys);
        EXPECT_EQ(merged.faults, Lines{});
    }
}

// Without an ID tree or an image holding its own parent tree key, a clean
// input's elements are copied as stored (the tests run again with every
// input copied by libqpdf).
TaggedPlan Plain(TaggedPlan plan)
{
    plan.ids = false;
    plan.figure = false;
    return plan;
}

TEST_F(TolvaxTagged, DamagedTreeIsMergedUntaggedWithAWarning)
{
    for (bool plain : {false, true})
        for (Damage damage : {Damage::RootNotDictionary, Damage::ElementInItself, Damage::ParentTreeNotTree,
                              Damage::KidNotElement}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(damage)) + (plain ? " plain" : ""));
            TaggedPlan broken = plain ? Plain(German()) : German();
            broken.damage = damage;
            const TaggedContents merged = Merge({plain ? Plain(English()) : English(), broken});
            EXPECT_TRUE(WithoutReport(result.errBytes).contains("structure tree is damaged")) << Utf8(result.err);
            EXPECT_EQ(merged.parts, Lines{"Part A en-GB"});
            EXPECT_EQ(merged.reading.size(), plain ? 4u : 5u);
            EXPECT_EQ(merged.faults, Lines{});
            EXPECT_EQ(merged.pageKeys, (std::vector<bool>{true, true, false}));
            EXPECT_EQ(merged.marked, false);
        }
}

// Elements copied as stored keep their places: the input's top elements
// under its part, the others under their own parents, and the parent tree
// leading from each page back to them. Also where a later input's roles are
// renamed (its elements go through libqpdf) and where elements are packed
// in object streams.
TEST_F(TolvaxTagged, ElementsCopiedAsStoredStayUnderTheirParents)
{
    TaggedPlan packed = Plain(English());
    packed.objectStreams = true;
    struct Case {
        const char* name;
        std::vector<TaggedPlan> plans;
        Lines parts;
        Lines reading;
    } cases[] = {
        {"one kind",
         {Plain(English()), Plain(English())},
         {"Part A en-GB", "Part B en-GB"},
         {"0 H1/Center a title", "0 P a text", "1 H1/Center a more", "0 Link Link", "2 H1/Center a title",
          "2 P a text", "3 H1/Center a more", "2 Link Link"}},
        {"roles renamed",
         {Plain(English()), Plain(German())},
         {"Part A en-GB", "Part B de-DE"},
         {"0 H1/Center a title", "0 P a text", "1 H1/Center a more", "0 Link Link", "2 H2/End b title", "2 P b text",
          "2 Link Link"}},
        {"object streams",
         {Plain(English()), packed},
         {"Part A en-GB", "Part B en-GB"},
         {"0 H1/Center a title", "0 P a text", "1 H1/Center a more", "0 Link Link", "2 H1/Center a title",
          "2 P a text", "3 H1/Center a more", "2 Link Link"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaggedContents merged = Merge(c.plans);
        EXPECT_TRUE(OnlyReport(result.errBytes)) << Utf8(result.err);
        EXPECT_EQ(merged.top, "Document");
        EXPECT_EQ(merged.parts, c.parts);
        EXPECT_EQ(merged.reading, c.reading);
        EXPECT_EQ(merged.faults, Lines{});
        EXPECT_EQ(merged.ids, Lines{});
        EXPECT_EQ(merged.marked, true);
    }
}

} // namespace
