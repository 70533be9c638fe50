// Natural order of file names: digit runs compare by value (2 before 10),
// letters ignore case, and ties fall back to the exact bytes so that the
// order is total and the same on every run.
#pragma once

#include <string_view>

int NaturalCompare(std::string_view a, std::string_view b);
bool NaturalLess(std::string_view a, std::string_view b);
