/*
 * Writes the end-of-merge report lines and reads them back from the merge program's standard
 * error. FormatMergeReport lists renamed fields and left-out attachments within fixed line and
 * byte budgets and folds the rest into the not-listed counts. It ends with the merged line.
 * ParseMergeReport feeds each line to ReadReportLine, which accepts a line only when its prefix,
 * its field count and every field are valid. Any other line starts the report over.
 */
#include "rules/MergeReport.h"

#include "rules/LineFields.h"

#include <charconv>
#include <limits>
#include <optional>

namespace {

constexpr std::string_view kRenamedField = "tolvax: renamed-field: ";
constexpr std::string_view kRenamedFieldsNotListed = "tolvax: renamed-fields-not-listed: ";
constexpr std::string_view kLeftOutAttachments = "tolvax: left-out-attachments: ";
constexpr std::string_view kLeftOutAttachmentsNotListed = "tolvax: left-out-attachments-not-listed: ";
constexpr std::string_view kMerged = "tolvax: merged: ";

std::string RenamedFieldLine(const RenamedField& field)
{
    return std::string(kRenamedField) + EscapeLineField(field.file) + ' ' + EscapeLineField(field.from) + ' ' +
           EscapeLineField(field.to) + '\n';
}

std::string LeftOutAttachmentsLine(const LeftOutAttachments& left)
{
    return std::string(kLeftOutAttachments) + EscapeLineField(left.file) + ' ' + std::to_string(left.count) + '\n';
}

// Appends the lines `format` makes of the first entries while there are no
// more than `maxLines` of them and no more than `maxBytes`; returns how many
// entries it appended.
template <typename Entry, typename Format>
std::size_t AppendListed(std::string& text, const std::vector<Entry>& entries, std::size_t maxLines,
                         std::size_t maxBytes, Format format)
{
    std::size_t listed = 0, bytes = 0;
    for (const Entry& entry : entries) {
        const std::string line = format(entry);
        // Stops at the first entry that does not fit instead of skipping it. The listed entries
        // are therefore always a prefix of the vector, and the number left unlisted is
        // entries.size() minus the result.
        if (listed == maxLines || bytes + line.size() > maxBytes)
            break;
        text += line;
        bytes += line.size();
        ++listed;
    }
    return listed;
}

// The space-separated fields that follow `prefix` on `line`, when the line
// starts with it and there are exactly `n` of them.
std::optional<std::vector<std::string_view>> FieldsAfter(std::string_view line, std::string_view prefix, std::size_t n)
{
    if (line.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    line.remove_prefix(prefix.size());
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t space = line.find(' ');
        // Every space splits the line, so two spaces in a row give an empty field.
        // UnescapeLineField and Count both refuse an empty field.
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos)
            break;
        line.remove_prefix(space + 1);
    }
    if (fields.size() != n)
        return std::nullopt;
    return fields;
}

std::optional<long long> Count(std::string_view field)
{
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Only plain decimal digits pass: from_chars for an unsigned type takes no sign. Trailing
    // bytes, as in "12x", and any value above the long long maximum refuse the field.
    if (field.empty() || error != std::errc() || end != field.data() + field.size() ||
        value > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return std::nullopt;
    return static_cast<long long>(value);
}

// Adds what `line` states to `report`; false when it is no report line.
bool ReadReportLine(std::string_view line, MergeReport& report)
{
    // A line with this prefix but a bad field returns false instead of trying the other kinds, so
    // the parser treats it as a non-report line.
    if (auto f = FieldsAfter(line, kRenamedField, 3)) {
        auto file = UnescapeLineField((*f)[0]), from = UnescapeLineField((*f)[1]), to = UnescapeLineField((*f)[2]);
        if (!file || !from || !to)
            return false;
        report.renamedFields.push_back({std::move(*file), std::move(*from), std::move(*to)});
        return true;
    }
    if (auto f = FieldsAfter(line, kLeftOutAttachments, 2)) {
        auto file = UnescapeLineField((*f)[0]);
        const std::optional<long long> count = Count((*f)[1]);
        if (!file || !count)
            return false;
        report.leftOutAttachments.push_back({std::move(*file), static_cast<std::size_t>(*count)});
        return true;
    }
    for (auto [prefix, count] : {std::pair{kRenamedFieldsNotListed, &report.renamedFieldsNotListed},
                                 std::pair{kLeftOutAttachmentsNotListed, &report.leftOutAttachmentsNotListed}}) {
        if (auto f = FieldsAfter(line, prefix, 1)) {
            const std::optional<long long> value = Count((*f)[0]);
            if (!value)
                return false;
            *count = static_cast<std::size_t>(*value);
            return true;
        }
    }
    if (auto f = FieldsAfter(line, kMerged, 2)) {
        const std::optional<long long> inputs = Count((*f)[0]), pages = Count((*f)[1]);
        if (!inputs || !pages)
            return false;
        report.inputs = *inputs;
        report.pages = *pages;
        return true;
    }
    return false;
}

} // namespace

std::string FormatMergeReport(const MergeReport& report)
{
    std::string text;
    const std::size_t renamed = AppendListed(text, report.renamedFields, kMaxListedRenamedFields,
                                             kMaxRenamedFieldLineBytes, RenamedFieldLine);
    // Example: with 250 renamed fields and none already counted, at most 200 lines are listed, so
    // at least 50 go into the count line.
    const std::size_t renamedNotListed = report.renamedFieldsNotListed + (report.renamedFields.size() - renamed);
    if (renamedNotListed > 0)
        text += std::string(kRenamedFieldsNotListed) + std::to_string(renamedNotListed) + '\n';

    // Attachments have no line limit, only the byte budget, because passing the vector size as
    // maxLines never stops the loop.
    const std::size_t leftOut = AppendListed(text, report.leftOutAttachments, report.leftOutAttachments.size(),
                                             kMaxLeftOutAttachmentLineBytes, LeftOutAttachmentsLine);
    std::size_t leftOutNotListed = report.leftOutAttachmentsNotListed;
    // The not-listed count is of attachments, not files: two unlisted files with counts 3 and 4
    // add 7.
    for (std::size_t i = leftOut; i < report.leftOutAttachments.size(); ++i)
        leftOutNotListed += report.leftOutAttachments[i].count;
    if (leftOutNotListed > 0)
        text += std::string(kLeftOutAttachmentsNotListed) + std::to_string(leftOutNotListed) + '\n';

    if (report.inputs >= 0 && report.pages >= 0)
        text += std::string(kMerged) + std::to_string(report.inputs) + ' ' + std::to_string(report.pages) + '\n';
    return text;
}

MergeReport ParseMergeReport(std::string_view stderrText)
{
    MergeReport report;
    ForEachLine(stderrText, [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!ReadReportLine(line, report))
            report = MergeReport{};
    });
    return report;
}
