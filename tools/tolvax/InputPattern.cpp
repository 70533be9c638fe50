/*
 * Turns the input arguments into the files to merge, in argument order. An argument without
 * wildcards is kept as given. A pattern lists its folder once and keeps the matching entries in
 * natural order of their names. OutputIdentity is built once from the output path, so every
 * candidate can be checked against it by inode or by resolved folder and name.
 */
#include "InputPattern.h"

#include "rules/MergeArguments.h"
#include "rules/NaturalOrder.h"
#include "rules/PdfFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>

namespace {

// Only * and ? are wildcards: brackets and backslashes in names are literal.
std::string EscapeForFnmatch(const std::string& component)
{
    // For example a[1].pdf becomes a\[1\].pdf, so fnmatch reads the brackets as plain characters.
    std::string out;
    for (char c : component) {
        if (c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// An empty folder means the current one. A folder that cannot be resolved gives an empty string.
std::string CanonicalFolder(const std::string& folder)
{
    char buf[PATH_MAX];
    if (!realpath(folder.empty() ? "." : folder.c_str(), buf))
        return {};
    return buf;
}

// Recognises the output either by device and inode, when the file exists, or by resolved folder
// and name. The second test also matches a path written differently, such as ./out.pdf against
// out.pdf.
struct OutputIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string canonicalFolder;
    std::string name;

    explicit OutputIdentity(const std::string& output)
    {
        struct stat st;
        if (stat(output.c_str(), &st) == 0) {
            exists = true;
            dev = st.st_dev;
            ino = st.st_ino;
        }
        PathParts s = SplitLastComponent(output);
        canonicalFolder = CanonicalFolder(s.folder);
        name = s.name;
    }

    bool Is(const struct stat& st, const std::string& canonicalFolderOfFile, const std::string& fileName) const
    {
        if (exists && st.st_dev == dev && st.st_ino == ino)
            return true;
        // An empty canonical folder, left by a folder that could not be resolved, never matches by
        // name.
        return !canonicalFolder.empty() && canonicalFolderOfFile == canonicalFolder && fileName == name;
    }
};

std::vector<std::string> MatchFolder(const PathParts& pattern, const OutputIdentity& output, std::string& problem)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(pattern.folder.empty() ? "." : pattern.folder.c_str()), closedir);
    if (!dir) {
        problem = std::string("cannot list folder: ") + std::strerror(errno);
        return names;
    }
    // Once the folder is open, the only reason left for an empty result is that nothing matched.
    problem = "no file matches";
    const std::string folderCanon = CanonicalFolder(pattern.folder);
    const std::string glob = EscapeForFnmatch(pattern.name);
    // The program's pattern takes what the folder scan counted: every file
    // entry with a PDF name. One that is no regular file is taken too, so that
    // reading it fails the merge instead of leaving it out.
    const bool pdfFiles = IsPdfFilePattern(pattern.name);
    while (dirent* e = readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (pdfFiles) {
            if (!IsPdfFileName(name) || ClassifyEntry(dirfd(dir.get()), e->d_name, e->d_type) != EntryKind::File)
                continue;
            // A failed stat keeps the entry here. In the general branch, an entry that cannot be
            // stat'ed or is not a regular file is dropped.
            if (stat((pattern.folder + name).c_str(), &st) == 0 && output.Is(st, folderCanon, name))
                continue;
        } else {
            if (fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
                continue;
            if (stat((pattern.folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (output.Is(st, folderCanon, name))
                continue;
        }
        names.push_back(std::move(name));
    }
    // The bare names are sorted first and the folder prefixed after, which keeps the order since
    // every name gets the same prefix.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    for (std::string& n : names)
        n = pattern.folder + n;
    return names;
}

} // namespace

bool HasWildcard(const std::string& component)
{
    return component.find_first_of("*?") != std::string::npos;
}

ExpandedInputs ExpandInputs(const std::vector<std::string>& args, const std::string& output)
{
    ExpandedInputs result;
    const OutputIdentity out(output);
    for (const std::string& arg : args) {
        PathParts s = SplitLastComponent(arg);
        if (!HasWildcard(s.name)) {
            // A named file is taken as given; reading it reports what is wrong with it.
            struct stat st;
            if (stat(arg.c_str(), &st) == 0 && out.Is(st, CanonicalFolder(s.folder), s.name))
                result.warnings.push_back(arg + ": is the output file, skipped");
            else
                result.files.push_back(arg);
            continue;
        }
        std::string problem;
        std::vector<std::string> matched = MatchFolder(s, out, problem);
        // A pattern with no match, or a folder that cannot be listed, adds a warning but does not
        // stop the expansion.
        if (matched.empty())
            result.warnings.push_back(arg + ": " + problem);
        result.files.insert(result.files.end(), matched.begin(), matched.end());
    }
    return result;
}
