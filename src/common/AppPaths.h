#pragma once
#include <QString>

// Where the program keeps its own files. A program folder that can be written
// (a build folder, a portable copy) keeps them beside the executable, as
// config/ and the folder itself; otherwise (an installed package) they go to
// the user's XDG folders: settings under $XDG_CONFIG_HOME/vellumark/, run.log
// and Data/ under $XDG_STATE_HOME/vellumark/. A build for a system install
// (VELLUMARK_SYSTEM_INSTALL) always uses the XDG folders.
struct AppFolders {
    QString config;    // holds Setting.ini; ends in '/'
    QString state;     // holds run.log and Data/; ends in '/'
    bool besideProgram = true;
};

// Works the folders out without creating anything.
AppFolders LocateAppFolders();

// The folders in use, created when missing.
QString AppConfigDir();
QString AppStateDir();

// The settings file to read: the one in use, or while that does not exist yet
// in the XDG folder, the one an older copy left in a config/ folder: beside
// this program, or in ~/.local/opt/vellumark/, where private copies were
// installed by default.
QString SettingsFileToRead(const QString& settingsFile);

// True when files may be created in `dir`: the user may write it and it is not
// on a read-only mount. VELLUMARK_TEST_READONLY_PROGRAM_DIR (set by tests, which
// run as root where permission bits do not stop writes) makes the program's
// folder count as read-only.
bool IsProgramDirWritable(const QString& dir);
