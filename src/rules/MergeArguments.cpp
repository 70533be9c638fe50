/*
 * Builds and reads the merge program's argument vector. FolderMerge makes a one-pattern merge for
 * a folder. FormatMergeArguments writes -merge, the patterns, -o, the output and an optional
 * --no-bookmarks, in that order. ParseMergeArguments reads that vector back, and also accepts the
 * options in any order. SplitLastComponent separates a pattern's literal folder part from its last
 * component.
 */
#include "rules/MergeArguments.h"

#include "rules/PdfFiles.h"

namespace {

bool IsOption(std::string_view a)
{
    using namespace MergeOption;
    // --help and --version count as options so that they end a -merge pattern run;
    // ParseMergeArguments then refuses them as unexpected arguments.
    return a == kOutput || a == kMerge || a == kNoBookmarks || a == kHelp || a == kVersion;
}

} // namespace

MergeArguments FolderMerge(std::string_view folder, std::string_view output)
{
    MergeArguments merge;
    merge.patterns.push_back(std::string(folder) + '/' + std::string(kPdfFilePattern));
    merge.output = output;
    return merge;
}

std::vector<std::string> FormatMergeArguments(const MergeArguments& merge)
{
    std::vector<std::string> args{std::string(MergeOption::kMerge)};
    args.insert(args.end(), merge.patterns.begin(), merge.patterns.end());
    args.emplace_back(MergeOption::kOutput);
    args.push_back(merge.output);
    if (!merge.bookmarks)
        args.emplace_back(MergeOption::kNoBookmarks);
    return args;
}

std::optional<MergeArguments> ParseMergeArguments(const std::vector<std::string>& args, std::string& problem)
{
    const auto refuse = [&problem](std::string why) {
        problem = std::move(why);
        return std::nullopt;
    };
    MergeArguments merge;
    bool sawMerge = false, sawOutput = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == MergeOption::kMerge) {
            if (sawMerge)
                return refuse("-merge given twice");
            sawMerge = true;
            // Takes every following argument up to the next option string, so "-merge a b -o out"
            // collects a and b.
            while (i + 1 < args.size() && !IsOption(args[i + 1]))
                merge.patterns.push_back(args[++i]);
            if (merge.patterns.empty())
                return refuse("-merge needs a pattern");
        } else if (a == MergeOption::kOutput) {
            if (sawOutput)
                return refuse("-o given twice");
            if (i + 1 >= args.size() || args[i + 1].empty())
                return refuse("-o needs an output path");
            sawOutput = true;
            merge.output = args[++i];
        } else if (a == MergeOption::kNoBookmarks) {
            merge.bookmarks = false;
        } else {
            return refuse("unexpected argument '" + a + "'");
        }
    }
    if (!sawMerge || !sawOutput)
        return refuse(sawMerge ? "missing -o OUTPUT" : "missing -merge PATTERN");
    for (const std::string& p : merge.patterns)
        if (p.empty())
            return refuse("empty pattern");
    return merge;
}

PathParts SplitLastComponent(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {"", std::string(path)};
    return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}
