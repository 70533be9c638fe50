// What a merge did, in lines the merge program writes at the end of its
// standard error when it has put the merged file in place, and how the
// program reads them back:
//
//   tolvax: renamed-field: <file> <old-name> <new-name>
//   tolvax: renamed-fields-not-listed: <count>
//   tolvax: left-out-attachments: <file> <count>
//   tolvax: left-out-attachments-not-listed: <count>
//   tolvax: merged: <inputs> <pages>
//
// one event per line, in this order, fields separated by one space each:
//   renamed-field        a top-level form field of the input <file> whose
//                        name an earlier input already used, renamed from
//                        <old-name> to <new-name>: the names as UTF-8 (the
//                        field names are PDF text strings).
//   left-out-attachments <count> attachments of the input <file> that were
//                        left out: they are encrypted with a password that is
//                        not known.
//   ...-not-listed       how many more fields were renamed, or attachments
//                        left out, than the lines above list. The lines are
//                        listed within the limits below, so that the whole
//                        report fits in the last 16 KiB of standard error the
//                        program keeps of a merge; a count line is written
//                        only when something is not listed.
//   merged               the number of input files merged and of pages in the
//                        merged file; always written, and always last.
// <file>, <old-name> and <new-name> are written as the failure line's <file>
// field (rules/LineFields.h): byte for byte, with no space or line break, "-"
// for an empty name. Counts are decimal. A failed merge writes its failure
// line (rules/MergeFailure.h) instead of these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kMaxListedRenamedFields = 200;
inline constexpr std::size_t kMaxRenamedFieldLineBytes = 12 * 1024;     // all renamed-field lines together
inline constexpr std::size_t kMaxLeftOutAttachmentLineBytes = 3 * 1024; // all left-out-attachments lines together

struct RenamedField {
    std::string file; // bytes
    std::string from; // UTF-8
    std::string to;   // UTF-8
    bool operator==(const RenamedField&) const = default;
};

struct LeftOutAttachments {
    std::string file; // bytes
    std::size_t count = 0;
    bool operator==(const LeftOutAttachments&) const = default;
};

struct MergeReport {
    long long inputs = -1; // -1: no merged line
    long long pages = -1;
    std::vector<RenamedField> renamedFields;
    std::size_t renamedFieldsNotListed = 0;
    std::vector<LeftOutAttachments> leftOutAttachments;
    std::size_t leftOutAttachmentsNotListed = 0; // attachments, not files
    bool operator==(const MergeReport&) const = default;
};

// The lines for `report`, each with its line end. Entries beyond the limits
// above are not listed but added to the not-listed counts. Without inputs
// and pages (either negative) there is no merged line.
std::string FormatMergeReport(const MergeReport& report);
// The report that ends `stderrText`: the report lines after its last line of
// any other kind. Lines that are not well formed count as other lines, so
// text a warning line break let in cannot pass for a report line. Without a
// report, inputs and pages are -1 and the rest is empty.
MergeReport ParseMergeReport(std::string_view stderrText);
