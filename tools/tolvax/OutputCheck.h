// Reads the written file back before it is put in place. Only the cross
// reference table, the page tree and the bookmarks are read; page objects
// are looked up in the cross reference table, never parsed, and no stream
// data is touched, so the check costs the same for 1 MB and for 1 GB.
#pragma once

#include <memory>
#include <optional>
#include <string>

class QPDF;

struct ExpectedOutput {
    size_t pages = 0;
    size_t fileBookmarks = 0; // top-level entries, one per input; 0 when none are written
};

// What is wrong with the file at `path`, or nothing when it holds the
// expected pages and every bookmark leads to one of its pages. The reader is
// handed to `keep` when given, for a caller about to exit that need not
// spend time freeing it.
std::optional<std::string> CheckOutput(const std::string& path, const ExpectedOutput& expected,
                                       std::unique_ptr<QPDF>* keep = nullptr);
// The same for the file open as `fd` (read with pread, so its offset is left
// alone), which needs no name: the written file is checked before it has one.
std::optional<std::string> CheckOutput(int fd, const std::string& name, const ExpectedOutput& expected,
                                       std::unique_ptr<QPDF>* keep = nullptr);
