#pragma once
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Part `part` of `count` of a job list, for spreading one tree over several
// machines that do not talk to each other: a job belongs to the part its folder
// path hashes to, so every machine computes the same split.
struct JobShard {
    int part = 1;
    int count = 1;
};

// The value of an environment variable, nothing when it is not set. Passed in
// so that parsing does not depend on the process's own environment.
using EnvironmentLookup = std::function<std::optional<QString>(const char* name)>;

// A shard, or a one-line message saying why the text or the scheduler's
// variables give none.
struct JobShardChoice {
    std::optional<JobShard> shard;
    QString error;
};

// Reads the --shard value:
// - "K/N" with 1 <= K <= N;
// - "auto": K and N from a Slurm array, SLURM_ARRAY_TASK_ID within
//   SLURM_ARRAY_TASK_MIN..SLURM_ARRAY_TASK_MAX on the grid of
//   SLURM_ARRAY_TASK_STEP (1 when not set);
// - "auto/N": K = index + 1, with the 0-based index < N from
//   JOB_COMPLETION_INDEX (a Kubernetes indexed job) or, when that is not set,
//   SLURM_ARRAY_TASK_ID.
// A variable that is missing, not plain digits, or does not fit the others is
// an error naming it and its value.
JobShardChoice ParseJobShard(const QString& text, const EnvironmentLookup& environment);

// FNV-1a 64 over the UTF-8 bytes of the path: the same on every machine,
// whatever its locale.
std::uint64_t StablePathHash(const QString& path);

// The part (1 to count) a job folder belongs to.
int ShardPartOf(const QString& path, int count);
