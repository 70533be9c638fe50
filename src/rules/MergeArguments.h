// The merge program's command line, built by the program and read by the merge
// program:
//
//   tolvax -merge PATTERN [PATTERN|FILE ...] -o OUTPUT [--no-bookmarks]
//   tolvax --help | --version
//
// Each argument is a string of bytes handed over as it is (no shell, no
// quoting). A PATTERN holds the wildcards * and ? in its last path component
// only; the folder part before its last '/' is taken literally. The program
// asks for one folder's PDF files at a time (FolderMerge).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace MergeOption {
inline constexpr std::string_view kMerge = "-merge";
inline constexpr std::string_view kOutput = "-o";
inline constexpr std::string_view kNoBookmarks = "--no-bookmarks";
inline constexpr std::string_view kHelp = "--help";
inline constexpr std::string_view kVersion = "--version";
} // namespace MergeOption

struct MergeArguments {
    std::vector<std::string> patterns; // patterns and files, merged in this order
    std::string output;
    bool bookmarks = true;
};

// The merge of the PDF files in `folder` into `output`: its pattern takes
// exactly the files the folder scan counted (rules/PdfFiles.h).
MergeArguments FolderMerge(std::string_view folder, std::string_view output);

// The argument vector that asks for `merge`.
std::vector<std::string> FormatMergeArguments(const MergeArguments& merge);
// The merge an argument vector asks for; nothing, with `problem` saying why,
// when the vector is no merge command line.
std::optional<MergeArguments> ParseMergeArguments(const std::vector<std::string>& args, std::string& problem);

// A pattern or path split at its last '/': the folder part with that '/'
// (empty when there is none: the current folder) and the last component.
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts SplitLastComponent(std::string_view path);
