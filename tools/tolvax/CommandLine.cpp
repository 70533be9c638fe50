#include "CommandLine.h"

namespace {

bool IsOption(const std::string& a)
{
    return a == "-o" || a == "-merge" || a == "--no-bookmarks" || a == "--help" || a == "--version";
}

CommandLine Refuse(std::string why)
{
    CommandLine cl;
    cl.problem = std::move(why);
    return cl;
}

} // namespace

const char* UsageText()
{
    return "usage: tolvax -merge PATTERN [PATTERN|FILE ...] -o OUTPUT [--no-bookmarks]\n"
           "       tolvax --help | --version\n"
           "Merges the PDF files matched by PATTERN (wildcards * and ? in the last path\n"
           "component only; *.pdf ignores letter case) in natural order of their names\n"
           "into OUTPUT, with one bookmark per input file.\n"
           "  --no-bookmarks  write no bookmarks\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine cl;
    if (args.size() == 1 && args[0] == "--help") {
        cl.action = CommandLine::Action::Help;
        return cl;
    }
    if (args.size() == 1 && args[0] == "--version") {
        cl.action = CommandLine::Action::Version;
        return cl;
    }
    bool sawMerge = false, sawOutput = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-merge") {
            if (sawMerge)
                return Refuse("-merge given twice");
            sawMerge = true;
            while (i + 1 < args.size() && !IsOption(args[i + 1]))
                cl.patterns.push_back(args[++i]);
            if (cl.patterns.empty())
                return Refuse("-merge needs a pattern");
        } else if (a == "-o") {
            if (sawOutput)
                return Refuse("-o given twice");
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Refuse("-o needs an output path");
            sawOutput = true;
            cl.output = args[++i];
        } else if (a == "--no-bookmarks") {
            cl.bookmarks = false;
        } else {
            return Refuse("unexpected argument '" + a + "'");
        }
    }
    if (!sawMerge || !sawOutput)
        return Refuse(sawMerge ? "missing -o OUTPUT" : "missing -merge PATTERN");
    for (const std::string& p : cl.patterns)
        if (p.empty())
            return Refuse("empty pattern");
    cl.action = CommandLine::Action::Merge;
    return cl;
}
