#include "platform/CpuCount.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <optional>

namespace {
using Cap = std::optional<qint64>;

void KeepSmaller(Cap& smallest, Cap cap)
{
    if (cap && (!smallest || *cap < *smallest))
        smallest = cap;
}

// The cap a quota of `quota` microseconds of CPU time per `period` sets, in
// whole CPUs rounded up; none for "no quota" (-1 in cgroup v1) or nonsense.
Cap CapFromQuota(qint64 quota, qint64 period)
{
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    return (quota + period - 1) / period;
}

std::optional<QList<QByteArray>> ReadFields(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Small kernel files: the limit only guards against a stray large one.
    return file.read(4096).simplified().split(' ');
}

Cap ReadNumber(const QString& path)
{
    const auto fields = ReadFields(path);
    bool ok = false;
    const qint64 value = fields && fields->size() == 1 ? fields->first().toLongLong(&ok) : 0;
    return ok ? std::optional(value) : std::nullopt;
}

// cgroup v2: cpu.max holds "QUOTA PERIOD" or "max PERIOD".
Cap CapV2(const QString& dir)
{
    const auto fields = ReadFields(dir + QStringLiteral("/cpu.max"));
    if (!fields || fields->size() != 2)
        return std::nullopt;
    bool quotaOk = false, periodOk = false;
    const qint64 quota = fields->at(0).toLongLong(&quotaOk);
    const qint64 period = fields->at(1).toLongLong(&periodOk);
    return quotaOk && periodOk ? CapFromQuota(quota, period) : std::nullopt;
}

// cgroup v1: the CFS quota and period in two files.
Cap CapV1(const QString& dir)
{
    const auto quota = ReadNumber(dir + QStringLiteral("/cpu.cfs_quota_us"));
    const auto period = ReadNumber(dir + QStringLiteral("/cpu.cfs_period_us"));
    return quota && period ? CapFromQuota(*quota, *period) : std::nullopt;
}

// The smallest cap on the process's cgroup folder and on each folder above it
// up to the controller's mount: a parent's quota binds its children too. The
// walk also reaches the mount's root when the process's path is not visible
// below it (a container that sees its own cgroup as the root).
Cap SmallestCapOnTheWayUp(const QString& mount, const QString& cgroupPath, Cap (*capOf)(const QString&))
{
    Cap smallest;
    QStringList parts = cgroupPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    while (true) {
        KeepSmaller(smallest, capOf(mount + QLatin1Char('/') + parts.join(QLatin1Char('/'))));
        if (parts.isEmpty())
            return smallest;
        parts.removeLast();
    }
}

// Where the cgroup v1 hierarchy that holds `controllers` ("cpu,cpuacct") is
// mounted: under its own list of names, or under "cpu", which distributions
// provide as a link.
std::optional<QString> V1Mount(const QString& cgroupRoot, const QString& controllers)
{
    for (const QString& name : {controllers, QStringLiteral("cpu")}) {
        const QString dir = cgroupRoot + QLatin1Char('/') + name;
        if (QFileInfo(dir).isDir())
            return dir;
    }
    return std::nullopt;
}

// The cap from the process's cgroups as /proc/self/cgroup lists them:
// "ID:CONTROLLERS:PATH", where v2 has ID 0 and no controllers.
Cap CgroupCap(const QString& procRoot, const QString& cgroupRoot)
{
    QFile file(procRoot + QStringLiteral("/self/cgroup"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Cap smallest;
    for (const QByteArray& line : file.read(64 * 1024).split('\n')) {
        const int first = line.indexOf(':');
        const int second = line.indexOf(':', first + 1);
        if (first < 0 || second < 0)
            continue;
        const QString controllers = QString::fromUtf8(line.mid(first + 1, second - first - 1));
        const QString path = QString::fromUtf8(line.mid(second + 1));
        if (line.left(first) == "0" && controllers.isEmpty()) {
            KeepSmaller(smallest, SmallestCapOnTheWayUp(cgroupRoot, path, CapV2));
        } else if (controllers.split(QLatin1Char(',')).contains(QStringLiteral("cpu"))) {
            if (const auto mount = V1Mount(cgroupRoot, controllers))
                KeepSmaller(smallest, SmallestCapOnTheWayUp(*mount, path, CapV1));
        }
    }
    return smallest;
}
} // namespace

int UsableCpuCountFrom(const QString& procRoot, const QString& cgroupRoot, int affinityCount)
{
    qint64 count = affinityCount;
    if (const auto cap = CgroupCap(procRoot, cgroupRoot))
        count = std::min(count, *cap);
    return static_cast<int>(std::max<qint64>(count, 1));
}

int UsableCpuCount()
{
    // On Linux Qt counts the CPUs of the process's affinity mask
    // (sched_getaffinity).
    return UsableCpuCountFrom(QStringLiteral("/proc"), QStringLiteral("/sys/fs/cgroup"), QThread::idealThreadCount());
}
