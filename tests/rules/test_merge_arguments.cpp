// The merge program's command line: what the program builds is what the merge
// program reads back, down to the folder its pattern names.
#include "rules/MergeArguments.h"
#include "rules/PdfFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Wraps ParseMergeArguments so callers that want only the result need not keep the reason; when
// asked for, the reason is copied out whether parsing succeeded or not.
std::optional<MergeArguments> Parse(const Args& args, std::string* problem = nullptr)
{
    std::string why;
    std::optional<MergeArguments> merge = ParseMergeArguments(args, why);
    if (problem)
        *problem = why;
    return merge;
}

} // namespace

// FolderMerge makes a single pattern, the folder plus "/" plus a PDF file pattern, and formatting
// then parsing must give back that pattern and the output unchanged. The cases cover spaces and
// glob characters, bytes that are not UTF-8, a line break, and names that look like options.
// Because a slash is always added, the folder "/" reads back as "//".
TEST(MergeArguments, AFolderMergeReadsBackAsThatFolderAndOutput)
{
    const struct {
        std::string folder;
        std::string output;
    } cases[] = {
        {"/in/2014", "/out/2014.pdf"},
        {"/in/a b/[draft]*?", "/out/a b.pdf"},
        {"/in/\xd6\xd0\xce\xc4", "/out/\xd6\xd0\xce\xc4.pdf"}, // GBK bytes on a UTF-8 system
        {"/in/line\nbreak", "/out/line\nbreak.pdf"},
        {"-merge", "-o"},
        {"--no-bookmarks", "--help"},
        {"/", "/x.pdf"},
        {"relative", "out.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const Args args = FormatMergeArguments(FolderMerge(c.folder, c.output));
        std::string problem;
        const std::optional<MergeArguments> back = Parse(args, &problem);
        ASSERT_TRUE(back) << problem;
        ASSERT_EQ(back->patterns.size(), 1u);
        EXPECT_EQ(back->output, c.output);
        EXPECT_TRUE(back->bookmarks);
        const PathParts parts = SplitLastComponent(back->patterns.front());
        EXPECT_EQ(parts.folder, c.folder + "/");
        EXPECT_TRUE(IsPdfFilePattern(parts.name)) << parts.name;
    }
    // Worked example: with bookmarks on, "/in/2014" and "/out/2014.pdf" format to exactly four
    // words, -merge, the pattern, -o and the output, in that order.
    EXPECT_EQ(FormatMergeArguments(FolderMerge("/in/2014", "/out/2014.pdf")),
              (Args{"-merge", "/in/2014/*.pdf", "-o", "/out/2014.pdf"}));
}

// Three patterns must come back in order after one -merge, and both bookmark settings must
// survive, so the formatter must write whatever the parser reads as bookmarks off.
TEST(MergeArguments, EveryPartSurvivesFormattingAndParsing)
{
    MergeArguments merge;
    merge.patterns = {"/a/*.pdf", "/b/one.pdf", "c?.pdf"};
    merge.output = "/out/all.pdf";
    for (const bool bookmarks : {true, false}) {
        merge.bookmarks = bookmarks;
        const std::optional<MergeArguments> back = Parse(FormatMergeArguments(merge));
        ASSERT_TRUE(back) << bookmarks;
        EXPECT_EQ(back->patterns, merge.patterns);
        EXPECT_EQ(back->output, merge.output);
        EXPECT_EQ(back->bookmarks, bookmarks);
    }
}

// Each list must be refused with exactly this reason. An empty word after -o counts as missing, an
// empty pattern is refused, -merge and -o may each appear only once, and any other word is
// unexpected, even --help or --version placed before -merge.
TEST(MergeArguments, ArgumentsThatAreNoMergeAreRefusedWithTheirReason)
{
    const struct {
        Args args;
        const char* problem;
    } cases[] = {
        {{}, "missing -merge PATTERN"},
        {{"-merge", "/a/*.pdf"}, "missing -o OUTPUT"},
        {{"-o", "/out.pdf"}, "missing -merge PATTERN"},
        {{"-merge", "-o", "/out.pdf"}, "-merge needs a pattern"},
        {{"-merge", "/a/*.pdf", "-o"}, "-o needs an output path"},
        {{"-merge", "/a/*.pdf", "-o", ""}, "-o needs an output path"},
        {{"-merge", "/a/*.pdf", "-o", "/o.pdf", "-o", "/p.pdf"}, "-o given twice"},
        {{"-merge", "/a/*.pdf", "-merge", "/b/*.pdf", "-o", "/o.pdf"}, "-merge given twice"},
        {{"-merge", "/a/*.pdf", "", "-o", "/o.pdf"}, "empty pattern"},
        {{"-merge", "/a/*.pdf", "-o", "/o.pdf", "-x"}, "unexpected argument '-x'"},
        {{"-merge", "/a/*.pdf", "--help", "-o", "/o.pdf"}, "unexpected argument '--help'"},
        {{"--version", "-merge", "/a/*.pdf", "-o", "/o.pdf"}, "unexpected argument '--version'"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(Parse(c.args, &problem)) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
}

// The folder part keeps the last slash. A path without a slash has an empty folder, a trailing
// slash leaves an empty name, and "a//b" splits into "a//" and "b".
TEST(MergeArguments, APathSplitsAtItsLastSlash)
{
    const struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/in/2014/*.pdf", "/in/2014/", "*.pdf"},
        {"*.pdf", "", "*.pdf"},
        {"/*.pdf", "/", "*.pdf"},
        {"a//b", "a//", "b"},
        {"folder/", "folder/", ""},
    };
    for (const auto& c : cases) {
        const PathParts parts = SplitLastComponent(c.path);
        EXPECT_EQ(parts.folder, c.folder) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
    }
}
