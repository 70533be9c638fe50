#include "common/AppPaths.h"

#include "common/PathCodec.h"

#include "common/ModulePath.h"

#include <QDir>

#include <algorithm>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {
const QString kAppFolder = QStringLiteral("vellumark/");

// A build for a system install (the package) never writes beside itself, even
// when run by root, who may write its folder.
#ifdef VELLUMARK_SYSTEM_INSTALL
constexpr bool kSystemInstall = true;
#else
constexpr bool kSystemInstall = false;
#endif

// An XDG base folder: the variable when it holds an absolute path (relative
// values are invalid and ignored), else the default below the home folder.
QString XdgBase(const char* variable, const QString& homeRelative)
{
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value) + QLatin1Char('/');
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + homeRelative) + QLatin1Char('/');
}

QString Created(const QString& dir)
{
    MakeFolderPath(dir);
    return dir;
}
} // namespace

bool IsProgramDirWritable(const QString& dir)
{
    if (qEnvironmentVariableIsSet("VELLUMARK_TEST_READONLY_PROGRAM_DIR"))
        return false;
    // access() answers for the calling user and reports a read-only mount
    // (EROFS) even to root, for whom permission bits are no obstacle.
    // A folder whose name is no valid text is not used for the program's own
    // files: they go to the XDG folders, whose names every tool can show.
    if (std::any_of(dir.cbegin(), dir.cend(), IsEscapedByte))
        return false;
    return ::access(EncodePath(dir).constData(), W_OK) == 0;
}

AppFolders LocateAppFolders()
{
    const QString programDir = GetModulePath();
    if (!kSystemInstall && IsProgramDirWritable(programDir))
        return {programDir + QStringLiteral("config/"), programDir, true};
    return {XdgBase("XDG_CONFIG_HOME", QStringLiteral(".config")) + kAppFolder,
            XdgBase("XDG_STATE_HOME", QStringLiteral(".local/state")) + kAppFolder, false};
}

QString AppConfigDir()
{
    return Created(LocateAppFolders().config);
}

QString AppStateDir()
{
    return Created(LocateAppFolders().state);
}

QString SettingsFileToRead(const QString& settingsFile)
{
    // A program that keeps its files beside itself has no other place to look.
    if (QFileInfo::exists(settingsFile) || LocateAppFolders().besideProgram)
        return settingsFile;
    // Beside this program, then in the folder a private copy was installed to
    // by default before the program came as a package.
    const QString oldPlaces[] = {GetModulePath(), QDir::homePath() + QStringLiteral("/.local/opt/vellumark/")};
    for (const QString& folder : oldPlaces) {
        const QString legacy = folder + QStringLiteral("config/Setting.ini");
        if (QFileInfo::exists(legacy))
            return legacy;
    }
    return settingsFile;
}
