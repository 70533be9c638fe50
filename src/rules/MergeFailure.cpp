#include "rules/MergeFailure.h"

namespace {

bool Escaped(unsigned char c)
{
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

bool IsCode(std::string_view code)
{
    if (code.empty())
        return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || c == '-'))
            return false;
    return true;
}

std::optional<std::string> UnescapeFile(std::string_view field)
{
    if (field == "-")
        return std::string();
    std::string bytes;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            bytes += field[i];
            continue;
        }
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

} // namespace

std::string FormatMergeFailure(const MergeFailure& failure)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line(kMergeFailurePrefix);
    line += failure.code;
    line += ' ';
    if (failure.file.empty()) {
        line += '-';
    } else if (failure.file == "-") {
        line += "%2D";
    } else {
        for (unsigned char c : failure.file) {
            if (Escaped(c)) {
                line += '%';
                line += kHex[c >> 4];
                line += kHex[c & 15];
            } else {
                line += char(c);
            }
        }
    }
    line += ' ';
    for (unsigned char c : failure.message)
        line += (c < 0x20 || c == 0x7f) ? ' ' : char(c);
    return line;
}

std::optional<MergeFailure> ParseMergeFailure(std::string_view line)
{
    if (line.substr(0, kMergeFailurePrefix.size()) != kMergeFailurePrefix)
        return std::nullopt;
    line.remove_prefix(kMergeFailurePrefix.size());
    const std::size_t codeEnd = line.find(' ');
    if (codeEnd == std::string_view::npos)
        return std::nullopt;
    const std::size_t fileEnd = line.find(' ', codeEnd + 1);
    if (fileEnd == std::string_view::npos)
        return std::nullopt;
    MergeFailure failure;
    failure.code = std::string(line.substr(0, codeEnd));
    if (!IsCode(failure.code))
        return std::nullopt;
    const std::string_view field = line.substr(codeEnd + 1, fileEnd - codeEnd - 1);
    if (field.empty())
        return std::nullopt;
    std::optional<std::string> file = UnescapeFile(field);
    if (!file)
        return std::nullopt;
    failure.file = std::move(*file);
    std::string_view message = line.substr(fileEnd + 1);
    if (!message.empty() && message.back() == '\r')
        message.remove_suffix(1);
    failure.message = std::string(message);
    return failure;
}

std::optional<MergeFailure> FindMergeFailure(std::string_view output)
{
    std::optional<MergeFailure> last;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        if (std::optional<MergeFailure> f = ParseMergeFailure(output.substr(start, end - start)))
            last = std::move(f);
        start = end + 1;
    }
    return last;
}
