// Which directory entries are PDF files. The folder scan counts them and the
// merge program takes them, so a job merges exactly what its folder was
// counted for.
#pragma once

#include <dirent.h>
#include <string_view>

// True when the three characters after the last "." of `name` are "pdf" in
// any letter case (a.pdf, b.PDF, d.pdfx; not e.pd, f.pdf.bak, pdf).
bool IsPdfFileName(std::string_view name);

// What a directory entry is to the scan and the merge program. A link to a
// folder is neither a folder (it is not walked, so a walk always ends) nor a
// file; a link to anything else, or to nothing, is a file entry; so are
// special files. Whether a file entry can be read is not looked at here.
enum class EntryKind { Folder, File, Other };

// `type` is the entry's d_type; DT_UNKNOWN makes it look the entry up.
EntryKind ClassifyEntry(int folderFd, const char* name, unsigned char type);

// The last path component the program hands the merge program for a folder's
// PDF files, and the test for it (letter case ignored).
inline constexpr std::string_view kPdfFilePattern = "*.pdf";
bool IsPdfFilePattern(std::string_view component);
