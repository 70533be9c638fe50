#pragma once
#include <QString>

#include <cstdint>
#include <optional>

// Part `part` of `count` of a job list, for spreading one tree over several
// machines that do not talk to each other: a job belongs to the part its folder
// path hashes to, so every machine computes the same split.
struct JobShard {
    int part = 1;
    int count = 1;
};

// "K/N" with 1 <= K <= N; anything else gives nothing.
std::optional<JobShard> ParseJobShard(const QString& text);

// FNV-1a 64 over the UTF-8 bytes of the path: the same on every machine,
// whatever its locale.
std::uint64_t StablePathHash(const QString& path);

// The part (1 to count) a job folder belongs to.
int ShardPartOf(const QString& path, int count);
