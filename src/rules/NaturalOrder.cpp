/*
 * Compares file names in natural order. NaturalLess breaks NaturalCompare's ties by plain byte
 * order.
 */
#include "rules/NaturalOrder.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

unsigned char FoldAscii(char c)
{
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// The digit run starting at i without its leading zeros; i moves past the run.
std::string_view DigitRun(std::string_view s, size_t& i)
{
    while (i < s.size() && s[i] == '0')
        ++i;
    size_t start = i;
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    return s.substr(start, i - start);
}

} // namespace

int NaturalCompare(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Leading zeros are dropped, so the longer run is the larger number. "a2" comes before
            // "a10" because "2" is shorter than "10". "a007" and "a7" tie here and the comparison
            // moves on.
            std::string_view na = DigitRun(a, i), nb = DigitRun(b, j);
            if (na.size() != nb.size())
                return na.size() < nb.size() ? -1 : 1;
            if (int c = na.compare(nb))
                return c < 0 ? -1 : 1;
            continue;
        }
        unsigned char ca = FoldAscii(a[i]), cb = FoldAscii(b[j]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

bool NaturalLess(std::string_view a, std::string_view b)
{
    if (int c = NaturalCompare(a, b))
        return c < 0;
    // Names such as "A1" and "a01" compare equal above; the byte comparison gives them a fixed
    // order.
    return a < b;
}
