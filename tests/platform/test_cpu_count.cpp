// The CPUs this process may use: the affinity count, capped by a cgroup CPU
// quota read from /proc/self/cgroup and the cgroup folders.
#include "platform/CpuCount.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <map>
#include <string>

namespace {

// Stands for a file the process cannot read: even root cannot read a folder as
// a file.
const QByteArray kUnreadable = "<folder>";

// One tree case. It holds the files to lay out, the affinity count passed in and the count the
// code must return; the name becomes the test's suffix.
struct CpuCase {
    const char* name;
    std::map<QString, QByteArray> files; // relative to a root holding proc/ and cgroup/
    int affinity;
    int expected;
};

// Writes each file under root, or makes a folder at that path when the content is kUnreadable, so
// that reading it as a file fails; a failed ASSERT returns only from this helper.
void WriteTree(const QString& root, const std::map<QString, QByteArray>& files)
{
    for (const auto& [relative, content] : files) {
        const QString path = root + QLatin1Char('/') + relative;
        if (content == kUnreadable)
            ASSERT_TRUE(QDir().mkpath(path)) << relative.toStdString();
        else
            ASSERT_TRUE(WriteAll(path, content)) << relative.toStdString();
    }
}

// The cgroup list of the process, placed under the proc/ root that the code under test is given.
const QString kSelf = QStringLiteral("proc/self/cgroup");

class CpuCountTree : public ::testing::TestWithParam<CpuCase> {};

// Each case gets its own temporary root holding proc/ and cgroup/, so the code reads only the
// files the case lists and nothing of the host's own cgroups.
TEST_P(CpuCountTree, CountsTheCpusTheQuotaLeaves)
{
    const CpuCase& c = GetParam();
    QTemporaryDir root;
    WriteTree(root.path(), c.files);
    EXPECT_EQ(UsableCpuCountFrom(root.path() + QStringLiteral("/proc"), root.path() + QStringLiteral("/cgroup"), c.affinity),
              c.expected);
}

// Worked numbers: v2 cpu.max "150000 100000" is 1.5 CPUs, which rounds up to 2; "10000 100000" is
// 0.1, which is raised to 1. Under /a/b the smallest quota on the path binds: 600000/100000 = 6
// and 300000/100000 = 3 give 3. A path missing under the mount uses the mount root's cpu.max. v1
// reads the controller folder that holds cpu, even as "cpuacct,cpu" through cgroup/cpu:
// 250000/100000 = 2.5 gives 3. "max", "-1", another controller, unreadable, malformed or
// zero-period files leave the affinity count, and an affinity of 0 still gives 1.
const CpuCase kCases[] = {
    {"NoCgroupFile", {}, 4, 4},
    {"V2NoQuota", {{kSelf, "0::/job\n"}, {"cgroup/job/cpu.max", "max 100000\n"}}, 4, 4},
    {"V2QuotaRoundedUp", {{kSelf, "0::/job\n"}, {"cgroup/job/cpu.max", "150000 100000\n"}}, 4, 2},
    {"V2QuotaBelowOneCpuLeavesOne", {{kSelf, "0::/job\n"}, {"cgroup/job/cpu.max", "10000 100000\n"}}, 4, 1},
    {"V2QuotaOfAParentBinds",
     {{kSelf, "0::/a/b\n"}, {"cgroup/a/cpu.max", "200000 100000\n"}, {"cgroup/a/b/cpu.max", "max 100000\n"}}, 8, 2},
    {"V2SmallerQuotaBelowAParentsWins",
     {{kSelf, "0::/a/b\n"}, {"cgroup/a/cpu.max", "600000 100000\n"}, {"cgroup/a/b/cpu.max", "300000 100000\n"}}, 8, 3},
    {"V2PathHiddenInAContainerUsesTheMountsRoot", {{kSelf, "0::/docker/abc\n"}, {"cgroup/cpu.max", "300000 100000\n"}}, 8, 3},
    {"V1Quota",
     {{kSelf, "4:cpu,cpuacct:/slurm/job1\n0::/\n"},
      {"cgroup/cpu,cpuacct/slurm/job1/cpu.cfs_quota_us", "250000\n"},
      {"cgroup/cpu,cpuacct/slurm/job1/cpu.cfs_period_us", "100000\n"}},
     8, 3},
    {"V1QuotaThroughTheCpuLink",
     {{kSelf, "4:cpuacct,cpu:/job\n"}, {"cgroup/cpu/job/cpu.cfs_quota_us", "100000\n"}, {"cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
     8, 1},
    {"V1NoQuota",
     {{kSelf, "1:cpu:/job\n"}, {"cgroup/cpu/job/cpu.cfs_quota_us", "-1\n"}, {"cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}}, 4, 4},
    {"V1OtherControllerIgnored",
     {{kSelf, "4:memory:/job\n"}, {"cgroup/memory/job/cpu.cfs_quota_us", "100000\n"}, {"cgroup/memory/job/cpu.cfs_period_us", "100000\n"}},
     4, 4},
    {"QuotaLargerThanAffinity", {{kSelf, "0::/job\n"}, {"cgroup/job/cpu.max", "800000 100000\n"}}, 2, 2},
    {"NoAffinityCountLeavesOne", {}, 0, 1},
    {"UnreadableCgroupList", {{kSelf, kUnreadable}, {"cgroup/cpu.max", "100000 100000\n"}}, 4, 4},
    {"UnreadableCpuMax", {{kSelf, "0::/job\n"}, {"cgroup/job/cpu.max", kUnreadable}}, 4, 4},
    {"UnreadableV1Period",
     {{kSelf, "1:cpu:/job\n"}, {"cgroup/cpu/job/cpu.cfs_quota_us", "100000\n"}, {"cgroup/cpu/job/cpu.cfs_period_us", kUnreadable}}, 4, 4},
    {"MalformedCpuMax", {{kSelf, "0::/job\n"}, {"cgroup/job/cpu.max", "lots\n"}}, 4, 4},
    {"ZeroPeriod", {{kSelf, "0::/job\n"}, {"cgroup/job/cpu.max", "100000 0\n"}}, 4, 4},
};

// The name lambda makes each case's name the test name, so names must stay unique and valid as
// identifiers.
INSTANTIATE_TEST_SUITE_P(Trees, CpuCountTree, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The count for this process stays within the CPUs its affinity mask allows.
TEST(CpuCount, WithinTheAffinityMask)
{
    // Checks the live process against its real mask, where no fixed count can be expected: only at
    // least 1 and at most the mask's CPU count.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    const int count = UsableCpuCount();
    EXPECT_GE(count, 1);
    EXPECT_LE(count, CPU_COUNT(&mask));
}

} // namespace
