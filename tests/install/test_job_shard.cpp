#include "app/JobShard.h"

#include <gtest/gtest.h>

#include <set>

TEST(JobShard, ParsesOnlyKOfNWithKFromOneToN)
{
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
    for (const Case& c : cases) {
        const std::optional<JobShard> shard = ParseJobShard(QString::fromUtf8(c.text));
        ASSERT_EQ(shard.has_value(), c.expected.has_value()) << c.text;
        if (shard) {
            EXPECT_EQ(shard->part, c.expected->first) << c.text;
            EXPECT_EQ(shard->count, c.expected->second) << c.text;
        }
    }
}

TEST(JobShard, HashIsFnv1a64OverTheUtf8BytesOfThePath)
{
    // Fixed values: every machine and every version must split a tree alike.
    EXPECT_EQ(StablePathHash(QString()), 0xcbf29ce484222325ull);
    EXPECT_EQ(StablePathHash(QStringLiteral("a")), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(StablePathHash(QStringLiteral("foobar")), 0x85944171f73967e8ull);
    EXPECT_EQ(StablePathHash(QStringLiteral("/srv/扫描/2024")), 0x49a12e4a3285df93ull);
}

TEST(JobShard, EveryPathFallsIntoExactlyOnePartAndEveryPartGetsSome)
{
    for (const int count : {1, 2, 3, 7}) {
        std::set<int> used;
        for (int i = 0; i < 200; ++i) {
            const int part = ShardPartOf(QStringLiteral("/data/scans/box%1").arg(i), count);
            ASSERT_GE(part, 1);
            ASSERT_LE(part, count);
            used.insert(part);
        }
        EXPECT_EQ(static_cast<int>(used.size()), count) << count;
    }
}
