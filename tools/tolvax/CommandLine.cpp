/*
 * Turns the argument list into one action. Help or version is chosen when that option is the only
 * argument. Otherwise the arguments are read as a merge by ParseMergeArguments, and when that
 * fails the action stays Usage with the reason in problem.
 */
#include "CommandLine.h"

#include <utility>

const char* UsageText()
{
    return "usage: tolvax -merge PATTERN [PATTERN|FILE ...] -o OUTPUT [--no-bookmarks]\n"
           "       tolvax --help | --version\n"
           "Merges the PDF files matched by PATTERN (wildcards * and ? in the last path\n"
           "component only; *.pdf ignores letter case) in natural order of their names\n"
           "into OUTPUT, with one bookmark per input file.\n"
           "  --no-bookmarks  write no bookmarks\n"
           "Document-level JavaScript (/Names /JavaScript) and the action run on\n"
           "opening (/OpenAction) are not carried over.\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine cl;
    // The help and version options count only as the sole argument; next to other arguments they
    // go to the merge parser.
    if (args.size() == 1 && args[0] == MergeOption::kHelp) {
        cl.action = CommandLine::Action::Help;
    } else if (args.size() == 1 && args[0] == MergeOption::kVersion) {
        cl.action = CommandLine::Action::Version;
    } else if (std::optional<MergeArguments> merge = ParseMergeArguments(args, cl.problem)) {
        // Fills the MergeArguments base from the parsed result while keeping action and problem,
        // which are set here.
        static_cast<MergeArguments&>(cl) = std::move(*merge);
        cl.action = CommandLine::Action::Merge;
    }
    return cl;
}
