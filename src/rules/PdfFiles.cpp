/*
 * Decides which names and directory entries the folder scan and the merge program treat as PDF
 * files. It calls fstatat only when d_type leaves the answer open.
 */
#include "rules/PdfFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

} // namespace

bool IsPdfFileName(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    // substr clips at the end of the name: "x.pd" compares only "pd" and fails, while ".pdf", with
    // its dot at 0, passes.
    return EqualsIgnoringCase(name.substr(dot + 1, 3), "pdf");
}

EntryKind ClassifyEntry(int folderFd, const char* name, unsigned char type)
{
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Other;
        // Anything that is neither a folder nor a link, such as a FIFO, becomes a file entry.
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR)
        return EntryKind::Folder;
    if (type != DT_LNK)
        return EntryKind::File;
    struct stat target;
    // This follows the link. Only a link to a folder is Other; a dangling link fails fstatat and
    // stays a file.
    if (fstatat(folderFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
        return EntryKind::Other;
    return EntryKind::File;
}

bool IsPdfFilePattern(std::string_view component)
{
    return EqualsIgnoringCase(component, kPdfFilePattern);
}
