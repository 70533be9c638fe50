// The command line of tolvax: -merge PATTERN... -o OUTPUT [--no-bookmarks].
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Merge, Help, Version, Usage };
    Action action = Action::Usage;
    std::vector<std::string> patterns;
    std::string output;
    bool bookmarks = true;
    std::string problem; // why the arguments were refused (Action::Usage)
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
const char* UsageText();
