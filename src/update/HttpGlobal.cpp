/*
 * Holds the Data/ folder path in one file-scope string: HttpGlobalInit sets it, DeleteDataFiles
 * and HttpDataFolder read it, and an empty path means init has not run.
 */
#include "update/HttpGlobal.h"

#include "common/AppPaths.h"

#include <QDir>

namespace {
// Set and read on the window's thread, where every request runs.
QString g_strDataFolder;
}

void HttpGlobalInit()
{
    g_strDataFolder = AppStateDir() + QStringLiteral("Data/");
    QDir().mkdir(g_strDataFolder);
}

void HttpGlobalCleanup()
{
    DeleteDataFiles();
}

void DeleteDataFiles()
{
    if (g_strDataFolder.isEmpty())
        return;
    QDir dir(g_strDataFolder);
    // Hidden and system files are listed too.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files)
        QFile::remove(dir.filePath(name));
}

QString HttpDataFolder()
{
    return g_strDataFolder;
}
