#include "common/ModulePath.h"

#include "common/PathCodec.h"

#include <QMutex>
#include <QMutexLocker>

#include <climits>
#include <unistd.h>

namespace {
QMutex g_overrideLock;
QString g_overrideDir;

QString ExecutablePath()
{
    // Read anew on every call, as a moved executable would give a new folder.
    // The link already holds the absolute path, so one readlink is enough; its
    // bytes go through the path codec, like every other path of the program.
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        return QString();
    return DecodePath(QByteArray(target, static_cast<qsizetype>(length)));
}
}

QString GetModulePath(bool full)
{
    {
        QMutexLocker lock(&g_overrideLock);
        if (!g_overrideDir.isEmpty())
            return full ? g_overrideDir + QStringLiteral("vellumark") : g_overrideDir;
    }
    const QString exe = ExecutablePath();
    if (full)
        return exe;
    const qsizetype slash = exe.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : exe.left(slash + 1);
}

void SetModuleDirForTesting(const QString& dir)
{
    QMutexLocker lock(&g_overrideLock);
    g_overrideDir = dir;
    if (!g_overrideDir.isEmpty() && !g_overrideDir.endsWith(QLatin1Char('/')))
        g_overrideDir += QLatin1Char('/');
}
