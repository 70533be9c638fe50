/*
 * Turns arbitrary bytes into one field with no spaces or line breaks, and back, and splits text
 * into lines for the readers of the merge program's report and failure lines. EscapeLineField and
 * UnescapeLineField are inverses: every byte string escapes to a non-empty field that unescapes to
 * the same bytes.
 */
#include "rules/LineFields.h"

namespace {

bool Escaped(unsigned char c)
{
    // The bytes 0x00 through 0x20 include space, tab, CR and LF, so escaping them keeps separators
    // out of the field. '%' is escaped so that in a field it can only start an escape.
    return c < 0x21 || c == 0x7f || c == '%';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string EscapeLineField(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (bytes.empty())
        return "-";
    // Without this, bytes that are just "-" would be written unchanged and read back as no bytes.
    if (bytes == "-")
        return "%2D";
    std::string field;
    field.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (Escaped(c)) {
            field += '%';
            field += kHex[c >> 4];
            field += kHex[c & 15];
        } else {
            field += char(c);
        }
    }
    return field;
}

std::optional<std::string> UnescapeLineField(std::string_view field)
{
    if (field.empty())
        return std::nullopt;
    if (field == "-")
        return std::string();
    std::string bytes;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            bytes += field[i];
            continue;
        }
        // The escape needs two digits, at i+1 and i+2. For "%4" (size 2, i 0), the test 2 >= 2
        // refuses the field; "%41" passes.
        if (i + 2 >= field.size())
            return std::nullopt;
        const int hi = HexValue(field[i + 1]), lo = HexValue(field[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    return bytes;
}

void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& line)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        line(text.substr(start, end - start));
        // A final '\n' ends the loop without producing an empty last line, but an empty line
        // between two '\n' is passed on.
        start = end + 1;
    }
}
