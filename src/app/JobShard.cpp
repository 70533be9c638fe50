#include "app/JobShard.h"

#include <QRegularExpression>

std::optional<JobShard> ParseJobShard(const QString& text)
{
    // Anchored on the whole text: a plain "$" would also match before a final
    // newline and let "1/2\n" through.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,9})/([0-9]{1,9})")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const JobShard shard{match.captured(1).toInt(), match.captured(2).toInt()};
    if (shard.part < 1 || shard.part > shard.count)
        return std::nullopt;
    return shard;
}

std::uint64_t StablePathHash(const QString& path)
{
    constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t hash = kOffsetBasis;
    for (const char byte : path.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= kPrime;
    }
    return hash;
}

int ShardPartOf(const QString& path, int count)
{
    return static_cast<int>(StablePathHash(path) % static_cast<std::uint64_t>(count)) + 1;
}
