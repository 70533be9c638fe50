/*
 * Writes and reads the single failure line of the merge program. FormatMergeFailure joins the
 * prefix, the code, the escaped file and the message, with control bytes in the message turned
 * into spaces. ParseMergeFailure checks each part and returns nothing for any line that does not
 * fit. FindMergeFailure keeps the last line that does fit.
 */
#include "rules/MergeFailure.h"

#include "rules/LineFields.h"

#include <cerrno>

namespace {

bool IsCode(std::string_view code)
{
    if (code.empty())
        return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || c == '-'))
            return false;
    return true;
}

} // namespace

std::string FormatMergeFailure(const MergeFailure& failure)
{
    std::string line(kMergeFailurePrefix);
    line += failure.code;
    line += ' ';
    line += EscapeLineField(failure.file);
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
    // The code must be lower-case letters and '-' only, so "Usage" is refused. So is an empty
    // code, which comes from a space straight after the prefix.
    failure.code = std::string(line.substr(0, codeEnd));
    if (!IsCode(failure.code))
        return std::nullopt;
    std::optional<std::string> file = UnescapeLineField(line.substr(codeEnd + 1, fileEnd - codeEnd - 1));
    if (!file)
        return std::nullopt;
    failure.file = std::move(*file);
    std::string_view message = line.substr(fileEnd + 1);
    // A '\r' left by CRLF output is not part of the message.
    if (!message.empty() && message.back() == '\r')
        message.remove_suffix(1);
    failure.message = std::string(message);
    return failure;
}

std::optional<MergeFailure> FindMergeFailure(std::string_view output)
{
    std::optional<MergeFailure> last;
    ForEachLine(output, [&](std::string_view line) {
        if (std::optional<MergeFailure> f = ParseMergeFailure(line))
            last = std::move(f);
    });
    return last;
}

std::string_view OutputFailureCode(int error, std::string_view otherwise)
{
    return error == ENOSPC || error == EDQUOT ? MergeFailureCode::kDiskFull : otherwise;
}
