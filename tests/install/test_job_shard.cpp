/*
 * Tests the parsing of a --shard value into a part K of N, and the path hash that places each
 * folder in a part. Plain K/N must be decimal digits with 1 ≤ K ≤ N. auto reads Slurm array
 * variables, and auto/N reads a 0-based index variable, both through an injected EnvironmentLookup
 * so the process environment is never touched. Each refusal is one line starting with bad --shard.
 * The hash is checked against fixed values so every run assigns the same paths to the same parts.
 */
#include "app/JobShard.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {
using Variables = std::map<std::string, QString>;

// An environment holding exactly `variables`.
EnvironmentLookup Environment(Variables variables)
{
    // The map is moved into the lambda, so the lookup owns its copy. A name absent from it reads
    // as unset, while a name mapped to an empty string reads as set and empty, and the errors tell
    // these two apart.
    return [variables = std::move(variables)](const char* name) -> std::optional<QString> {
        const auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}
} // namespace

TEST(JobShard, ParsesOnlyKOfNWithKFromOneToN)
{
    // Leading zeros are accepted, so 02/10 gives part 2 of 10. Spaces, signs, fractions, extra
    // slashes, newlines anywhere, values too big for an int, K of 0 and K above N are all refused.
    struct Case {
        const char* text;
        std::optional<std::pair<int, int>> expected;
    } cases[] = {
        {"1/1", {{1, 1}}},   {"1/3", {{1, 3}}},  {"3/3", {{3, 3}}},  {"02/10", {{2, 10}}}, {"0/3", {}},
        {"4/3", {}},         {"a/b", {}},        {"", {}},           {"3", {}},            {"1/0", {}},
        {"0/0", {}},         {"-1/3", {}},       {"1/-3", {}},       {" 1/3", {}},         {"1/3 ", {}},
        {"1//3", {}},        {"1.5/3", {}},      {"1/3/5", {}},      {"99999999999/99999999999", {}},
        {"1/2\n", {}},       {"1/2\r\n", {}},    {"\n1/2", {}},      {"1/2\n\n", {}},      {"1\n/2", {}},
    };
    // Scheduler variables must not stand in for a K/N that does not parse.
    const EnvironmentLookup environment = Environment({{"SLURM_ARRAY_TASK_ID", "1"}, {"JOB_COMPLETION_INDEX", "0"}});
    for (const Case& c : cases) {
        const JobShardChoice choice = ParseJobShard(QString::fromUtf8(c.text), environment);
        // ASSERT stops at the first case whose accept or refuse is wrong, before an empty shard
        // could be read.
        ASSERT_EQ(choice.shard.has_value(), c.expected.has_value()) << c.text;
        if (choice.shard) {
            EXPECT_EQ(choice.shard->part, c.expected->first) << c.text;
            EXPECT_EQ(choice.shard->count, c.expected->second) << c.text;
            EXPECT_TRUE(choice.error.isEmpty()) << c.text;
        } else {
            // A refusal is a single line starting with bad --shard, whatever went wrong.
            EXPECT_TRUE(choice.error.startsWith(QStringLiteral("bad --shard"))) << choice.error.toStdString();
            EXPECT_FALSE(choice.error.contains(QLatin1Char('\n'))) << choice.error.toStdString();
        }
    }
}

// "auto" and "auto/N" read the scheduler's variables: a part K of N, or a
// one-line error that names the variable at fault and its value.
TEST(JobShard, AutoTakesThePartFromSlurmArrayOrIndexedJobVariables)
{
    // Under plain auto, the count is the number of array indices from MIN to MAX in steps of STEP
    // (1 when unset), and the part is the position of ID among them. So 0-based and 1-based arrays
    // both give parts from 1. Example: ID 7, MIN 1, MAX 9, STEP 2 gives indices 1, 3, 5, 7, 9, so
    // 5 parts with 7 the fourth. ID 12 with MIN 10 and MAX 12 gives part 3 of 3.
    struct Case {
        const char* text;
        Variables variables;
        std::optional<std::pair<int, int>> expected;
        // Left null for cases that must parse.
        const char* errorNames = nullptr; // for a refusal: text the error must hold
    } cases[] = {
        // Slurm arrays, 1- and 0-based, with and without a step.
        {"auto", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {{1, 8}}},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "8"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {{8, 8}}},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "3"}}, {{1, 4}}},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "3"}}, {{4, 4}}},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "12"}, {"SLURM_ARRAY_TASK_MIN", "10"}, {"SLURM_ARRAY_TASK_MAX", "12"}}, {{3, 3}}},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_MAX", "5"}}, {{1, 1}}},
        {"auto",
         {{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "9"}, {"SLURM_ARRAY_TASK_STEP", "2"}},
         {{4, 5}}},
        {"auto",
         {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "9"}, {"SLURM_ARRAY_TASK_STEP", "3"}},
         {{1, 4}}},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "3"}, {"JOB_COMPLETION_INDEX", "0"}},
         {{2, 3}}},
        // Missing, malformed or inconsistent Slurm variables.
        {"auto", {}, {}, "SLURM_ARRAY_TASK_ID is not set"},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {}, "SLURM_ARRAY_TASK_MIN is not set"},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, {}, "SLURM_ARRAY_TASK_MAX is not set"},
        {"auto", {{"JOB_COMPLETION_INDEX", "0"}}, {}, "SLURM_ARRAY_TASK_ID is not set"},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_ID=\"x\""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", ""}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_ID=\"\""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "-1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_ID=\"-1\""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "+2"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_ID=\"+2\""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", " 2"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_ID=\" 2\""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "2\n"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_ID=\"2\\n\""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "1.0"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_ID=\"1.0\""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "99999999999"}}, {},
         "SLURM_ARRAY_TASK_MAX=\"99999999999\""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1e3"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_MIN=\"1e3\""},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "9"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_ID=9 is outside SLURM_ARRAY_TASK_MIN=1 .. SLURM_ARRAY_TASK_MAX=8"},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {},
         "SLURM_ARRAY_TASK_ID=0 is outside"},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_MAX", "3"}}, {},
         "SLURM_ARRAY_TASK_MIN=5 is above SLURM_ARRAY_TASK_MAX=3"},
        {"auto",
         {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "9"}, {"SLURM_ARRAY_TASK_STEP", "2"}},
         {}, "SLURM_ARRAY_TASK_ID=4 is off the grid"},
        {"auto",
         {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "9"}, {"SLURM_ARRAY_TASK_STEP", "0"}},
         {}, "SLURM_ARRAY_TASK_STEP=0"},
        {"auto",
         {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "9"}, {"SLURM_ARRAY_TASK_STEP", "two"}},
         {}, "SLURM_ARRAY_TASK_STEP=\"two\""},
        // Indexed jobs: a 0-based index, JOB_COMPLETION_INDEX before SLURM_ARRAY_TASK_ID.
        {"auto/4", {{"JOB_COMPLETION_INDEX", "0"}}, {{1, 4}}},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "3"}}, {{4, 4}}},
        {"auto/1", {{"JOB_COMPLETION_INDEX", "0"}}, {{1, 1}}},
        {"auto/04", {{"JOB_COMPLETION_INDEX", "2"}}, {{3, 4}}},
        {"auto/4", {{"SLURM_ARRAY_TASK_ID", "2"}}, {{3, 4}}},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "1"}, {"SLURM_ARRAY_TASK_ID", "9"}}, {{2, 4}}},
        {"auto/4", {}, {}, "neither JOB_COMPLETION_INDEX nor SLURM_ARRAY_TASK_ID is set"},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "4"}}, {}, "JOB_COMPLETION_INDEX=4 is not below N=4"},
        {"auto/4", {{"SLURM_ARRAY_TASK_ID", "4"}}, {}, "SLURM_ARRAY_TASK_ID=4 is not below N=4"},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "x"}, {"SLURM_ARRAY_TASK_ID", "1"}}, {}, "JOB_COMPLETION_INDEX=\"x\""},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "-1"}}, {}, "JOB_COMPLETION_INDEX=\"-1\""},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "1\n"}}, {}, "JOB_COMPLETION_INDEX=\"1\\n\""},
        {"auto/0", {{"JOB_COMPLETION_INDEX", "0"}}, {}, "N must be at least 1"},
        // Malformed texts stay malformed whatever the environment holds.
        {"auto/", {{"JOB_COMPLETION_INDEX", "0"}}, {}, "bad --shard \"auto/\": give K/N"},
        {"auto/-4", {{"JOB_COMPLETION_INDEX", "0"}}, {}, "give K/N"},
        {"auto/4\n", {{"JOB_COMPLETION_INDEX", "0"}}, {}, "bad --shard \"auto/4\\n\": give K/N"},
        {"auto\n", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {}, "give K/N"},
        {"AUTO", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"}}, {}, "give K/N"},
        {"auto/auto", {{"JOB_COMPLETION_INDEX", "0"}}, {}, "give K/N"},
    };
    // Under auto/N the part is the 0-based index plus one, taken from JOB_COMPLETION_INDEX when
    // set, else from SLURM_ARRAY_TASK_ID. Index 2 under auto/04 is part 3 of 4; index 4 under
    // auto/4 is refused. Plain auto reads only the Slurm variables, so JOB_COMPLETION_INDEX alone
    // leaves it refused.
    for (const Case& c : cases) {
        const JobShardChoice choice = ParseJobShard(QString::fromUtf8(c.text), Environment(c.variables));
        // The label adds the variable count, since the same text appears in many cases.
        const std::string label = std::string(c.text) + " " + std::to_string(c.variables.size()) + " variables";
        ASSERT_EQ(choice.shard.has_value(), c.expected.has_value()) << label << ": " << choice.error.toStdString();
        if (choice.shard) {
            EXPECT_EQ(choice.shard->part, c.expected->first) << label;
            EXPECT_EQ(choice.shard->count, c.expected->second) << label;
            EXPECT_TRUE(choice.error.isEmpty()) << label;
        } else {
            EXPECT_TRUE(choice.error.startsWith(QStringLiteral("bad --shard"))) << choice.error.toStdString();
            // The error must name the variable at fault and its raw value in quotes, with a
            // newline shown as \n, so the message stays on one line.
            EXPECT_TRUE(choice.error.contains(QString::fromUtf8(c.errorNames))) << choice.error.toStdString();
            EXPECT_FALSE(choice.error.contains(QLatin1Char('\n'))) << choice.error.toStdString();
        }
    }
}

TEST(JobShard, HashIsFnv1a64OverTheUtf8BytesOfThePath)
{
    // Fixed values: every machine and every version must split a tree alike.
    EXPECT_EQ(StablePathHash(QString()), 0xcbf29ce484222325ull);
    EXPECT_EQ(StablePathHash(QStringLiteral("a")), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(StablePathHash(QStringLiteral("foobar")), 0x85944171f73967e8ull);
    // The non-ASCII path ties the hash to the UTF-8 bytes of the path.
    EXPECT_EQ(StablePathHash(QStringLiteral("/srv/扫描/2024")), 0x49a12e4a3285df93ull);
}

TEST(JobShard, EveryPathFallsIntoExactlyOnePartAndEveryPartGetsSome)
{
    // For each count, 200 made-up paths must each land in 1..count and together hit every part, so
    // no part is left empty.
    for (const int count : {1, 2, 3, 7}) {
        std::set<int> used;
        for (int i = 0; i < 200; ++i) {
            // ShardPartOf gives a 1-based part, matching the K of K/N.
            const int part = ShardPartOf(QStringLiteral("/data/scans/box%1").arg(i), count);
            ASSERT_GE(part, 1);
            ASSERT_LE(part, count);
            used.insert(part);
        }
        EXPECT_EQ(static_cast<int>(used.size()), count) << count;
    }
}
