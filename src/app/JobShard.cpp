/*
 * Turns a --shard value into part K of N and gives each job folder its part. ParseJobShard picks a
 * reader by the text's form: fixed K/N, a Slurm array grid, or a 0-based index. A reader that
 * fails writes why into the shared reason, replacing the usage hint it starts with, and
 * ParseJobShard quotes the text and that reason in one message.
 */
#include "app/JobShard.h"

#include <QDebug>
#include <QRegularExpression>

namespace {
// Anchored on the whole text: a plain "$" would also match before a final
// newline and let "1/2\n" through. Nine digits at most, so no number read
// here, nor any sum of two, overflows an int.
QRegularExpressionMatch MatchWhole(const QString& pattern, const QString& text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text);
}

// In quotes with control characters escaped, so that a message stays on one line.
QString Quoted(const QString& value)
{
    QString quoted;
    // nospace keeps QDebug from adding a space after the value, which itself still comes out
    // quoted.
    QDebug(&quoted).nospace() << value;
    return quoted;
}

// Fails without setting a reason, so the caller's usage hint is the message; "0/3", "3/2" and
// "1/0" are all refused by the range check.
std::optional<JobShard> FixedShard(const QString& text)
{
    const QRegularExpressionMatch match = MatchWhole(QStringLiteral("([0-9]{1,9})/([0-9]{1,9})"), text);
    if (!match.hasMatch())
        return std::nullopt;
    const JobShard shard{match.captured(1).toInt(), match.captured(2).toInt()};
    if (shard.part < 1 || shard.part > shard.count)
        return std::nullopt;
    return shard;
}

// The variable as plain digits (no sign, space or newline), or nothing with
// the reason in `reason`.
std::optional<int> ReadNumber(const EnvironmentLookup& environment, const char* name, QString& reason)
{
    const std::optional<QString> value = environment(name);
    if (!value) {
        reason = QStringLiteral("%1 is not set").arg(QLatin1String(name));
        return std::nullopt;
    }
    if (!MatchWhole(QStringLiteral("[0-9]{1,9}"), *value).hasMatch()) {
        reason = QStringLiteral("%1=%2 is not a whole number of 1 to 9 digits").arg(QLatin1String(name), Quoted(*value));
        return std::nullopt;
    }
    return value->toInt();
}

// Task ID on the grid MIN, MIN + STEP, ... MAX; arrays may start at 0 or 1.
std::optional<JobShard> SlurmArrayShard(const EnvironmentLookup& environment, QString& reason)
{
    const std::optional<int> id = ReadNumber(environment, "SLURM_ARRAY_TASK_ID", reason);
    if (!id)
        return std::nullopt;
    const std::optional<int> min = ReadNumber(environment, "SLURM_ARRAY_TASK_MIN", reason);
    if (!min)
        return std::nullopt;
    const std::optional<int> max = ReadNumber(environment, "SLURM_ARRAY_TASK_MAX", reason);
    if (!max)
        return std::nullopt;
    // STEP is optional and means 1 when unset; when set, a bad value fails like the required ones,
    // leaving step empty.
    std::optional<int> step = 1;
    if (environment("SLURM_ARRAY_TASK_STEP"))
        step = ReadNumber(environment, "SLURM_ARRAY_TASK_STEP", reason);
    if (!step)
        return std::nullopt;
    // A STEP of 0 passes the digit check but would make the modulo and divisions below divide by
    // zero.
    if (*step < 1) {
        reason = QStringLiteral("SLURM_ARRAY_TASK_STEP=%1 is not at least 1").arg(*step);
        return std::nullopt;
    }
    if (*min > *max) {
        reason = QStringLiteral("SLURM_ARRAY_TASK_MIN=%1 is above SLURM_ARRAY_TASK_MAX=%2").arg(*min).arg(*max);
        return std::nullopt;
    }
    if (*id < *min || *id > *max) {
        reason = QStringLiteral("SLURM_ARRAY_TASK_ID=%1 is outside SLURM_ARRAY_TASK_MIN=%2 .. SLURM_ARRAY_TASK_MAX=%3")
                     .arg(*id)
                     .arg(*min)
                     .arg(*max);
        return std::nullopt;
    }
    if ((*id - *min) % *step != 0) {
        reason = QStringLiteral("SLURM_ARRAY_TASK_ID=%1 is off the grid of SLURM_ARRAY_TASK_MIN=%2 and SLURM_ARRAY_TASK_STEP=%3")
                     .arg(*id)
                     .arg(*min)
                     .arg(*step);
        return std::nullopt;
    }
    // The grid's positions number the parts: MIN=1, MAX=9, STEP=2 gives the grid 1, 3, 5, 7, 9, so
    // ID 5 is part (5-1)/2+1 = 3 of (9-1)/2+1 = 5. A MAX off the grid, such as 10, still gives 5
    // parts.
    return JobShard{(*id - *min) / *step + 1, (*max - *min) / *step + 1};
}

// A 0-based index below `count`: a Kubernetes indexed job's, else a Slurm array task's.
std::optional<JobShard> IndexedShard(const EnvironmentLookup& environment, int count, QString& reason)
{
    // When JOB_COMPLETION_INDEX is set it alone is read, even if its value is bad;
    // SLURM_ARRAY_TASK_ID is used only in its absence.
    const char* name = environment("JOB_COMPLETION_INDEX") ? "JOB_COMPLETION_INDEX" : "SLURM_ARRAY_TASK_ID";
    if (!environment(name)) {
        reason = QStringLiteral("neither JOB_COMPLETION_INDEX nor SLURM_ARRAY_TASK_ID is set");
        return std::nullopt;
    }
    const std::optional<int> index = ReadNumber(environment, name, reason);
    if (!index)
        return std::nullopt;
    if (*index >= count) {
        reason = QStringLiteral("%1=%2 is not below N=%3").arg(QLatin1String(name)).arg(*index).arg(count);
        return std::nullopt;
    }
    // Index 0 with N=4 is part 1 of 4; the index is never negative, as ReadNumber accepts digits
    // only.
    return JobShard{*index + 1, count};
}
} // namespace

JobShardChoice ParseJobShard(const QString& text, const EnvironmentLookup& environment)
{
    QString reason = QStringLiteral("give K/N with 1 <= K <= N, auto or auto/N");
    std::optional<JobShard> shard;
    if (text == QLatin1String("auto")) {
        shard = SlurmArrayShard(environment, reason);
    } else if (const QRegularExpressionMatch match = MatchWhole(QStringLiteral("auto/([0-9]{1,9})"), text); match.hasMatch()) {
        // count can be 0 ("auto/0" or "auto/000"), which is refused before any variable is read.
        const int count = match.captured(1).toInt();
        if (count < 1)
            reason = QStringLiteral("N must be at least 1");
        else
            shard = IndexedShard(environment, count, reason);
    } else {
        shard = FixedShard(text);
    }
    if (shard)
        return {shard, QString()};
    return {std::nullopt, QStringLiteral("bad --shard %1: %2").arg(Quoted(text), reason)};
}

std::uint64_t StablePathHash(const QString& path)
{
    constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t hash = kOffsetBasis;
    // Each byte is widened as unsigned, so bytes of non-ASCII characters enter the XOR as 128 to
    // 255, not sign-extended.
    for (const char byte : path.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= kPrime;
    }
    return hash;
}

int ShardPartOf(const QString& path, int count)
{
    // The remainder 0..count-1 is shifted to 1..count: a hash of 10 with count 4 gives 10 % 4 + 1
    // = 3. count must be at least 1.
    return static_cast<int>(StablePathHash(path) % static_cast<std::uint64_t>(count)) + 1;
}
