#pragma once
#include <set>
#include <string>

// The first of `wanted`, numbered(wanted, 2), numbered(wanted, 3), ... that
// `used` does not hold yet; the name returned is added to `used`. Names that
// clash between merged files are told apart this way.
template <typename Numbered>
std::string ClaimUniqueName(std::set<std::string>& used, const std::string& wanted, Numbered numbered)
{
    if (used.insert(wanted).second)
        return wanted;
    for (unsigned k = 2;; ++k) {
        std::string candidate = numbered(wanted, k);
        if (used.insert(candidate).second)
            return candidate;
    }
}
