// The pieces the merge program's machine-readable lines on its standard error
// are made of (rules/MergeFailure.h, rules/MergeReport.h): byte strings
// written as one field without space or line break, and the text split into
// lines.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// `bytes` as one field: bytes below 0x21, 0x7f and '%' are written as '%' and
// two upper-case hex digits, all others as they are. "-" stands for no bytes,
// so the field is never empty; bytes that are just "-" are written "%2D".
std::string EscapeLineField(std::string_view bytes);
// The bytes a field stands for, or nothing when it is no such field (empty,
// or a '%' without two hex digits).
std::optional<std::string> UnescapeLineField(std::string_view field);

// Calls `line` for every line of `text`, without its line end.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& line);
