// Reads the written file back before it is put in place.
#pragma once

#include <optional>
#include <string>

struct ExpectedOutput {
    size_t pages = 0;
    size_t fileBookmarks = 0; // top-level entries, one per input; 0 when none are written
};

// What is wrong with the file at `path`, or nothing when it holds the
// expected pages and every bookmark leads to one of its pages.
std::optional<std::string> CheckOutput(const std::string& path, const ExpectedOutput& expected);
