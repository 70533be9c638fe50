// The line the merge program writes when a merge fails, and how the program
// reads it back. It is the last line of the merge program's standard error:
//
//   tolvax: failed: <code> <file> <message>
//
// fields separated by one space each:
//   <code>     what went wrong, one of the codes below (lower-case letters and
//              '-'); readers take any such word, so codes can be added.
//   <file>     the file the failure is about: the bad input, the output, or the
//              pattern that matched nothing. Its bytes are written as they are
//              except bytes below 0x21, 0x7f and '%', which are written as '%'
//              and two upper-case hex digits, so the field has no space or line
//              break and every name survives byte for byte. "-" when no file is
//              concerned; a file named just "-" is written "%2D"
//              (rules/LineFields.h).
//   <message>  the cause in English, to the end of the line; control
//              characters in it are written as spaces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace MergeFailureCode {
inline constexpr std::string_view kUsage = "usage";                       // bad command line
inline constexpr std::string_view kNoInput = "no-input";                  // no PDF file to merge
inline constexpr std::string_view kNotAFile = "not-a-file";               // a PDF name on a FIFO, device, socket
inline constexpr std::string_view kUnreadable = "unreadable";             // cannot be opened or read (dangling link too)
inline constexpr std::string_view kNotPdf = "not-pdf";                    // empty, or no PDF content
inline constexpr std::string_view kEncrypted = "encrypted";               // needs a password
inline constexpr std::string_view kDamaged = "damaged";                   // a PDF beyond repair
inline constexpr std::string_view kOutputUnwritable = "output-unwritable"; // the output cannot be created
inline constexpr std::string_view kWriteFailed = "write-failed";          // writing the merged file failed
inline constexpr std::string_view kDiskFull = "disk-full";                // the output's file system (or quota) is full
inline constexpr std::string_view kCheckFailed = "check-failed";          // the merged file failed its check
} // namespace MergeFailureCode

struct MergeFailure {
    std::string code;
    std::string file; // bytes, unescaped; empty when no file is concerned
    std::string message;
};

inline constexpr std::string_view kMergeFailurePrefix = "tolvax: failed: ";

// The line for `failure`, without its line end.
std::string FormatMergeFailure(const MergeFailure& failure);
// The failure a single line (without its line end) states, or nothing.
std::optional<MergeFailure> ParseMergeFailure(std::string_view line);
// The last failure line anywhere in `output`, or nothing.
std::optional<MergeFailure> FindMergeFailure(std::string_view output);

// The code for output that failed with the errno value `error`: kDiskFull
// when the file system or the disk quota is full (ENOSPC, EDQUOT), otherwise
// `otherwise`.
std::string_view OutputFailureCode(int error, std::string_view otherwise);
