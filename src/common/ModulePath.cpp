#include "common/ModulePath.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_overrideLock;
QString g_overrideDir;

QString ExecutablePath()
{
    // Read anew on every call, as a moved executable would give a new folder.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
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
