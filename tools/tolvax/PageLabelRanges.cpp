#include "PageLabelRanges.h"

#include <qpdf/QPDFNumberTreeObjectHelper.hh>

namespace {

struct LabelRange {
    long long first = 0; // the page the range starts at
    QPDFObjectHandle label;
};

// The number tree's ranges in order, read once; nothing for a tree whose
// keys are not in increasing order or whose values are not dictionaries
// (libqpdf's search repairs the one and reads the other its own way), or
// one that libqpdf warns about while it is read.
std::optional<std::vector<LabelRange>> RangesInOrder(QPDF& in)
{
    std::vector<LabelRange> ranges;
    const size_t warnings = in.numWarnings();
    try {
        QPDFNumberTreeObjectHelper tree(in.getRoot().getKey("/PageLabels"), in);
        for (auto entry : tree) {
            auto& [first, label] = entry;
            if (!label.isDictionary() || (!ranges.empty() && first <= ranges.back().first))
                return std::nullopt;
            ranges.push_back({first, label});
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (in.numWarnings() != warnings)
        return std::nullopt;
    return ranges;
}

// The label of page `page` of `range`, as libqpdf makes it: the range's
// style and prefix, and its start moved on to the page. Nothing when the
// number does not fit (libqpdf then throws).
std::optional<QPDFObjectHandle> LabelOfPage(LabelRange range, long long page)
{
    QPDFObjectHandle declared = range.label.getKey("/St");
    long long start = declared.isInteger() ? declared.getIntValue() : 1;
    if (__builtin_add_overflow(start, page - range.first, &start))
        return std::nullopt;
    auto label = QPDFObjectHandle::newDictionary();
    label.replaceKey("/S", range.label.getKey("/S"));
    label.replaceKey("/P", range.label.getKey("/P"));
    label.replaceKey("/St", QPDFObjectHandle::newInteger(start));
    return label;
}

std::optional<std::vector<QPDFObjectHandle>> LabelsFromRanges(const std::vector<LabelRange>& ranges, long long count,
                                                              long long firstIndex)
{
    std::vector<QPDFObjectHandle> entries;
    // The first page: the label of the range it is in, or one that shows
    // its number in the merged file.
    const LabelRange* holding = nullptr;
    for (const LabelRange& range : ranges)
        if (range.first <= 0)
            holding = &range;
    QPDFObjectHandle first;
    if (holding) {
        std::optional<QPDFObjectHandle> label = LabelOfPage(*holding, 0);
        if (!label)
            return std::nullopt;
        first = *label;
    } else {
        first = QPDFObjectHandle::newDictionary();
        first.replaceKey("/St", QPDFObjectHandle::newInteger(1 + firstIndex));
    }
    entries.push_back(QPDFObjectHandle::newInteger(firstIndex));
    entries.push_back(first);
    // Then each range that starts on a later page of the input.
    for (const LabelRange& range : ranges) {
        if (range.first <= 0 || range.first >= count)
            continue;
        std::optional<QPDFObjectHandle> label = LabelOfPage(range, range.first);
        if (!label)
            return std::nullopt;
        entries.push_back(QPDFObjectHandle::newInteger(range.first + firstIndex));
        entries.push_back(*label);
    }
    return entries;
}

} // namespace

std::optional<std::vector<QPDFObjectHandle>> LabelsFromRangesInOrder(QPDF& in, long long count, long long firstIndex)
{
    std::optional<std::vector<LabelRange>> ranges = RangesInOrder(in);
    if (!ranges)
        return std::nullopt;
    return LabelsFromRanges(*ranges, count, firstIndex);
}

std::vector<QPDFObjectHandle> LabelsForPages(QPDF& in, QPDFPageLabelDocumentHelper& labels, long long count,
                                             long long firstIndex)
{
    if (!labels.hasPageLabels())
        return {};
    if (std::optional<std::vector<QPDFObjectHandle>> entries = LabelsFromRangesInOrder(in, count, firstIndex))
        return *entries;
    std::vector<QPDFObjectHandle> entries;
    labels.getLabelsForPageRange(0, count - 1, firstIndex, entries);
    return entries;
}
