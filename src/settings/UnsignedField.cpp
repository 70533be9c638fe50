/*
 * Parses a dialog's number field in one forward scan over its first 63 characters: blanks, an
 * optional '+', digits, blanks, then the end.
 */
#include "settings/UnsignedField.h"

#include <limits>

namespace {
constexpr qsizetype kFieldBufferChars = 63;

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
}

std::optional<unsigned> ParseUnsignedField(const QString& fullText)
{
    // Characters past 63 are never seen: "5" followed by 62 blanks and an "x" reads as 5.
    const QString text = fullText.left(kFieldBufferChars);
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i < text.size() && text[i] == QLatin1Char('+'))
        ++i;
    const qsizetype firstDigit = i;
    constexpr unsigned kMax = std::numeric_limits<unsigned>::max();
    unsigned value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const unsigned digit = static_cast<unsigned>(text[i].unicode() - u'0');
        // Saturates instead of wrapping: with 429496729 held, digit 5 gives 4294967295, digit 6
        // gives that maximum too, and each later digit keeps it.
        value = value > (kMax - digit) / 10u ? kMax : value * 10u + digit;
    }
    // No digits, as in "", "+" or "-3", give no number.
    if (i == firstDigit)
        return std::nullopt;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i != text.size())
        return std::nullopt;
    return value;
}
