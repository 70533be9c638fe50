// The command line of tolvax: a merge (rules/MergeArguments.h), --help or --version.
#pragma once

#include "rules/MergeArguments.h"

#include <string>
#include <vector>

struct CommandLine : MergeArguments {
    enum class Action { Merge, Help, Version, Usage };
    Action action = Action::Usage;
    std::string problem; // why the arguments were refused (Action::Usage)
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
const char* UsageText();
