// The page labels an input's pages take into the merged file.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <optional>
#include <vector>

// The /PageLabels entries (index, label, index, label...) that label pages
// 0 to count - 1 of `in` once they start at `firstIndex` in the merged file;
// empty when the input has no labels. The same entries as libqpdf's
// QPDFPageLabelDocumentHelper::getLabelsForPageRange, which searches the
// number tree again for every page (a tenth of a merge of a labelled
// 3,500-page book): here the tree is read once, and the search is left to
// libqpdf for a tree that is not plainly in order.
// `labels`: the input's page label helper, which the caller has anyway.
std::vector<QPDFObjectHandle> LabelsForPages(QPDF& in, QPDFPageLabelDocumentHelper& labels, long long count,
                                             long long firstIndex);

// The same entries read from the number tree in one pass; nothing when the
// tree must be searched by libqpdf (keys out of order, a label that is no
// dictionary, a number that does not fit).
std::optional<std::vector<QPDFObjectHandle>> LabelsFromRangesInOrder(QPDF& in, long long count, long long firstIndex);
