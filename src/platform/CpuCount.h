#pragma once
#include <QString>

// The number of CPUs this process can keep busy at once: the CPUs its affinity
// mask allows (taskset, a batch job's CPU binding), fewer when its cgroup caps
// CPU time (a container's --cpus, a Kubernetes CPU limit), rounded up, at
// least 1.
int UsableCpuCount();

// The same, worked out from `affinityCount` and the files under `procRoot`
// (normally /proc) and `cgroupRoot` (normally /sys/fs/cgroup). Files that are
// missing, unreadable or malformed set no cap.
int UsableCpuCountFrom(const QString& procRoot, const QString& cgroupRoot, int affinityCount);
