// The lines the merge program ends a merge with, and the failure code of an
// output whose file system is full: what the merge program writes is what the
// program reads back, within what the program keeps of its standard error.
#include "platform/ChildProcess.h"
#include "rules/MergeFailure.h"
#include "rules/MergeReport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Splits at '\n' only, so a '\r' stays at the end of its line. A final '\n' adds no empty line,
// and an empty text gives no lines: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// n renames in one file, field "F i" renamed to "F i-2"; with one file name for all, line lengths
// differ only by the digits.
std::vector<RenamedField> ManyRenamedFields(std::size_t n, const std::string& file)
{
    std::vector<RenamedField> fields;
    for (std::size_t i = 0; i < n; ++i)
        fields.push_back({file, "F " + std::to_string(i), "F " + std::to_string(i) + "-2"});
    return fields;
}

// The bytes of the lines of `text` that start with `prefix`.
std::size_t BytesOfLines(const std::string& text, const std::string& prefix)
{
    // Counts each matching line with its '\n', which is how many bytes the line takes in the
    // formatted text; rfind(prefix, 0) == 0 tests for a prefix.
    std::size_t bytes = 0;
    for (const std::string& line : Lines(text))
        if (line.rfind(prefix, 0) == 0)
            bytes += line.size() + 1;
    return bytes;
}

// Entries named file plus index, with counts cycling through 1, 2 and 3, so the attachment totals
// checked later are sums of counts, not counts of entries.
std::vector<LeftOutAttachments> ManyLeftOut(std::size_t n, const std::string& file)
{
    std::vector<LeftOutAttachments> left;
    for (std::size_t i = 0; i < n; ++i)
        left.push_back({file + std::to_string(i), i % 3 + 1});
    return left;
}

} // namespace

// Each report must format to text with no raw '\r' or tab that ends in '\n' when it is not empty,
// ends with the merged line when inputs is non-negative, and parses back equal. The names test
// escaping: spaces, '%', bytes that are not UTF-8, line breaks, control characters, an empty name
// and a lone "-".
TEST(MergeReport, EveryEventSurvivesFormattingAndParsing)
{
    const std::string utf8 = "Gr\xc3\xb6\xc3\x9f" "e \xd0\xa1\xd1\x83\xd0\xbc\xd0\xbc\xd0\xb0"; // German, Cyrillic
    const std::string gbk = "\xd6\xd0\xce\xc4";                                                    // not UTF-8
    MergeReport everything;
    everything.inputs = 4;
    everything.pages = 123;
    everything.renamedFields = {
        {"/d/a.pdf", "Datum", "Datum-2"},
        {"/d/a b.pdf", "Name mit Leerzeichen", "Name mit Leerzeichen-2"},
        {"/d/100%.pdf", "50% %2D", "50% %2D-2"},
        {"/d/" + gbk + ".pdf", gbk, gbk + "-2"},
        {"/d/u.pdf", utf8, utf8 + "-2"},
        {"", "", "-2"},
        {"-", "-", "--2"},
        {"/d/line\nbreak\r.pdf", "tab\there\x7f\x01", " lead"},
    };
    everything.renamedFieldsNotListed = 17;
    everything.leftOutAttachments = {{"/d/locked.pdf", 3}, {"/d/a b%.pdf", 1}, {"", 2}};
    everything.leftOutAttachmentsNotListed = 5;

    MergeReport plain;
    plain.inputs = 0;
    plain.pages = 0;
    MergeReport large;
    // The largest long long value, so the merged count must be written and read back without
    // overflow.
    large.inputs = 9223372036854775807LL;
    large.pages = 1234567890123LL;
    // Inputs keeps its default, which the later test shows is -1, so the merged-line check below
    // is skipped for this report.
    MergeReport noMergedLine;
    noMergedLine.renamedFields = {{"/d/x.pdf", "a", "a-2"}};

    for (const MergeReport& report : {everything, plain, large, noMergedLine, MergeReport{}}) {
        const std::string text = FormatMergeReport(report);
        SCOPED_TRACE(text);
        const std::vector<std::string> lines = Lines(text);
        for (const std::string& line : lines)
            EXPECT_EQ(line.find_first_of("\r\t"), std::string::npos) << line;
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        if (report.inputs >= 0) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind("tolvax: merged: ", 0), 0u);
        }
        EXPECT_EQ(ParseMergeReport(text), report);
    }

    MergeReport small;
    small.inputs = 3;
    small.pages = 7;
    small.renamedFields = {{"/d/a b.pdf", "Datum", "Datum-2"}, {"-", "", "-2"}};
    small.leftOutAttachments = {{"/d/c%.pdf", 2}};
    // Worked example: a space becomes %20 and '%' becomes %25. A file named "-" is written %2D
    // while an empty field name is written "-", which keeps the two apart. The merged line, with
    // inputs and then pages, comes last.
    EXPECT_EQ(FormatMergeReport(small), "tolvax: renamed-field: /d/a%20b.pdf Datum Datum-2\n"
                                        "tolvax: renamed-field: %2D - -2\n"
                                        "tolvax: left-out-attachments: /d/c%25.pdf 2\n"
                                        "tolvax: merged: 3 7\n");
    // Each not-listed count follows its own list; the first format above, with both counts 0,
    // shows these lines are written only when the count is non-zero.
    small.renamedFieldsNotListed = 4;
    small.leftOutAttachmentsNotListed = 6;
    EXPECT_EQ(Lines(FormatMergeReport(small)),
              (std::vector<std::string>{"tolvax: renamed-field: /d/a%20b.pdf Datum Datum-2",
                                        "tolvax: renamed-field: %2D - -2", "tolvax: renamed-fields-not-listed: 4",
                                        "tolvax: left-out-attachments: /d/c%25.pdf 2",
                                        "tolvax: left-out-attachments-not-listed: 6", "tolvax: merged: 3 7"}));
}

// A report counts only when a well-formed merged line ends the text. CRLF endings and a missing
// final line break are accepted, but any line after it, even an empty one, means no report. Only
// the unbroken run of well-formed lines just above it is read, so a foreign or malformed line,
// like the spliced ".pdf:" line or the "%zz" escape, cuts off every event above it, while the
// merged counts stay.
TEST(MergeReport, OnlyTheWellFormedReportThatEndsTheTextCounts)
{
    const std::string report = "tolvax: renamed-field: /d/b.pdf Datum Datum-2\ntolvax: merged: 2 5\n";
    const struct {
        std::string text;
        long long inputs; // -1: no report
        std::size_t renamed;
    } cases[] = {
        {report, 2, 1},
        {"tolvax: warning: /d/a.pdf: damaged, repaired (x)\n" + report, 2, 1},
        {"tolvax: renamed-field: /d/b.pdf Datum Datum-2\r\ntolvax: merged: 2 5\r\n", 2, 1},
        {"tolvax: renamed-field: /d/b.pdf Datum Datum-2\ntolvax: merged: 2 5", 2, 1},
        // A line break in a warning's file name lets a report line in: it is
        // not part of the report at the end.
        {"tolvax: warning: /d/x\ntolvax: renamed-field: /d/x a b\n.pdf: 1 attachment(s) left out\n"
         "tolvax: merged: 1 1\n",
         1, 0},
        // What the program keeps of a long output: head, line break, tail
        // that starts inside a line.
        {"tolvax: warning: /d/a.pdf: x\n\nd: /d/a.pdf Datum Datum-2\n" + report, 2, 1},
        {report + "noise\n", -1, 0},
        {report + "\n", -1, 0},
        {"tolvax: error: /o.pdf: cannot write\ntolvax: failed: disk-full /o.pdf cannot write\n", -1, 0},
        {"", -1, 0},
        {"tolvax: merged: 3\n", -1, 0},
        {"tolvax: merged: 3 4 5\n", -1, 0},
        {"tolvax: merged: 3 x\n", -1, 0},
        {"tolvax: merged: -1 2\n", -1, 0},
        {"tolvax: merged: +1 2\n", -1, 0},
        {"tolvax: merged: 1  2\n", -1, 0},
        {"tolvax: merged: 99999999999999999999 2\n", -1, 0},
        {" tolvax: merged: 1 2\n", -1, 0},
        {"tolvax: renamed-field: /d/b.pdf Datum Datum-2\ntolvax: renamed-field: /d/%zz.pdf a b\ntolvax: merged: 2 5\n",
         2, 0},
        {"tolvax: renamed-field: /d/b.pdf Datum\ntolvax: merged: 2 5\n", 2, 0},
        {"tolvax: renamed-field: /d/b.pdf Datum  Datum-2\ntolvax: merged: 2 5\n", 2, 0},
        {"tolvax: left-out-attachments: /d/b.pdf many\ntolvax: merged: 2 5\n", 2, 0},
        {"tolvax: renamed-fields-not-listed: x\n" + report, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const MergeReport parsed = ParseMergeReport(c.text);
        EXPECT_EQ(parsed.inputs, c.inputs);
        // The expected pages follow from inputs: 5 with 2 inputs, 1 with 1 input, and -1 when
        // there is no report.
        EXPECT_EQ(parsed.pages, c.inputs < 0 ? -1 : (c.inputs == 2 ? 5 : 1));
        EXPECT_EQ(parsed.renamedFields.size(), c.renamed);
        if (c.inputs < 0) {
            EXPECT_EQ(parsed, MergeReport{});
        }
    }
}

// However many events and however long their names, the report fits in the
// tail the program keeps of the standard error, ends with its merged line,
// and lists the first events while counting every one.
TEST(MergeReport, ListsStopWhereTheKeptTailWouldNotHoldThem)
{
    const std::string longFile = "/d/" + std::string(300, 'x') + ".pdf";
    // Each of the 4000 line breaks is escaped to three bytes, so one file name alone takes some
    // 12000 bytes in a line.
    const std::string hugeFile = "/" + std::string(4000, '\n') + ".pdf"; // every byte escaped
    const struct {
        const char* what;
        std::vector<RenamedField> renamed;
        std::vector<LeftOutAttachments> leftOut;
        bool countCapped; // as many renamed fields listed as may be
    } cases[] = {
        {"many short renames", ManyRenamedFields(250, "/d/b.pdf"), {}, true},
        {"long file names", ManyRenamedFields(150, longFile), ManyLeftOut(100, longFile), false},
        {"huge file names", ManyRenamedFields(3, hugeFile), ManyLeftOut(3, hugeFile), false},
        {"just within", ManyRenamedFields(kMaxListedRenamedFields, "/d/b.pdf"), ManyLeftOut(1, "/d/c"), true},
    };
    // Each case must fit the kept tail and both per-list byte limits and end with "tolvax: merged:
    // 2 9". It must list a leading part of each given list, and it must count every event: listed
    // plus not-listed renames equal the given renames plus the 7 preset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MergeReport report;
        report.inputs = 2;
        report.pages = 9;
        report.renamedFields = c.renamed;
        report.leftOutAttachments = c.leftOut;
        report.renamedFieldsNotListed = 7;
        const std::string text = FormatMergeReport(report);
        EXPECT_LE(text.size(), std::size_t(ChildProcess::kErrorOutputTail));
        EXPECT_LE(BytesOfLines(text, "tolvax: renamed-field: "), kMaxRenamedFieldLineBytes);
        EXPECT_LE(BytesOfLines(text, "tolvax: left-out-attachments: "), kMaxLeftOutAttachmentLineBytes);
        ASSERT_FALSE(Lines(text).empty());
        EXPECT_EQ(Lines(text).back(), "tolvax: merged: 2 9");

        const MergeReport back = ParseMergeReport(text);
        EXPECT_EQ(back.inputs, 2);
        EXPECT_EQ(back.pages, 9);
        // At most kMaxListedRenamedFields renames are listed; where short names leave that count
        // as the only limit that binds, exactly that many are listed.
        ASSERT_LE(back.renamedFields.size(), std::min(c.renamed.size(), kMaxListedRenamedFields));
        if (c.countCapped) {
            EXPECT_EQ(back.renamedFields.size(), kMaxListedRenamedFields);
        }
        EXPECT_TRUE(std::equal(back.renamedFields.begin(), back.renamedFields.end(), c.renamed.begin()));
        EXPECT_EQ(back.renamedFields.size() + back.renamedFieldsNotListed, c.renamed.size() + 7);
        ASSERT_LE(back.leftOutAttachments.size(), c.leftOut.size());
        EXPECT_TRUE(std::equal(back.leftOutAttachments.begin(), back.leftOutAttachments.end(), c.leftOut.begin()));
        // The not-listed figure counts attachments, not entries, so the sum of the listed counts
        // plus that figure must equal the sum of all the given counts.
        std::size_t leftOut = back.leftOutAttachmentsNotListed, expected = 0;
        for (const LeftOutAttachments& l : back.leftOutAttachments)
            leftOut += l.count;
        for (const LeftOutAttachments& l : c.leftOut)
            expected += l.count;
        EXPECT_EQ(leftOut, expected);
    }
    // Exactly kMaxListedRenamedFields short renames round-trip whole, and one more leaves exactly
    // one not listed.
    MergeReport fits;
    fits.inputs = 1;
    fits.pages = 1;
    fits.renamedFields = ManyRenamedFields(kMaxListedRenamedFields, "/d/b.pdf");
    EXPECT_EQ(ParseMergeReport(FormatMergeReport(fits)), fits) << "a short list is listed whole";
    fits.renamedFields.push_back({"/d/b.pdf", "one", "more"});
    EXPECT_EQ(ParseMergeReport(FormatMergeReport(fits)).renamedFieldsNotListed, 1u);
}

// ENOSPC and EDQUOT become kDiskFull whatever code is passed as the alternative. Every other
// errno, 0 included, gives back the code that was passed. kDiskFull must also differ from both
// other codes and survive a failure line's round trip.
TEST(MergeFailureCode, AFullFileSystemOrQuotaIsDiskFullAndEverythingElseStaysAsItWas)
{
    const struct {
        int error;
        std::string_view otherwise;
        std::string_view code;
    } cases[] = {
        {ENOSPC, MergeFailureCode::kWriteFailed, MergeFailureCode::kDiskFull},
        {EDQUOT, MergeFailureCode::kWriteFailed, MergeFailureCode::kDiskFull},
        {ENOSPC, MergeFailureCode::kOutputUnwritable, MergeFailureCode::kDiskFull},
        {EDQUOT, MergeFailureCode::kOutputUnwritable, MergeFailureCode::kDiskFull},
        {EIO, MergeFailureCode::kWriteFailed, MergeFailureCode::kWriteFailed},
        {EFBIG, MergeFailureCode::kWriteFailed, MergeFailureCode::kWriteFailed},
        {0, MergeFailureCode::kWriteFailed, MergeFailureCode::kWriteFailed},
        {EACCES, MergeFailureCode::kOutputUnwritable, MergeFailureCode::kOutputUnwritable},
        {EROFS, MergeFailureCode::kOutputUnwritable, MergeFailureCode::kOutputUnwritable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(OutputFailureCode(c.error, c.otherwise), c.code);
    }
    EXPECT_NE(MergeFailureCode::kDiskFull, MergeFailureCode::kWriteFailed);
    EXPECT_NE(MergeFailureCode::kDiskFull, MergeFailureCode::kOutputUnwritable);
    const std::optional<MergeFailure> back =
        ParseMergeFailure(FormatMergeFailure({std::string(MergeFailureCode::kDiskFull), "/o.pdf", "full"}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code, MergeFailureCode::kDiskFull);
}
