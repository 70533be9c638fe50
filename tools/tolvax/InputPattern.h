// Expands the input arguments into the list of files to merge.
#pragma once

#include <string>
#include <vector>

struct ExpandedInputs {
    std::vector<std::string> files;
    std::vector<std::string> warnings; // patterns that matched nothing
};

// Each argument is a file, or a pattern whose last path component holds the
// wildcards * and ?; the folder part is literal. Matches are regular files in
// natural order of their names; the name match ignores letter case. The
// pattern "*.pdf" (any case) takes the folder's PDF files as the folder scan
// counts them (rules/PdfFiles.h), whatever kind of file each is. The file
// at `output` (same path or same inode) is never returned.
ExpandedInputs ExpandInputs(const std::vector<std::string>& args, const std::string& output);

bool HasWildcard(const std::string& component);
