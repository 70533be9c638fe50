/*
 * Tests where the program keeps its settings, state and activity log. When the program's folder
 * takes new files, these live beside the program. When a test environment variable marks that
 * folder read-only, they go to the XDG config and state folders below a temporary HOME. In that
 * case settings are read from the first of several files that exists, but are saved only to the
 * current one. ScopedEnv records each variable's value before a test first changes it and puts it
 * back when the fixture is destroyed.
 */
#include "app/ActivityLog.h"
#include "common/AppPaths.h"
#include "settings/SettingStruct.h"
#include "support/TestDirs.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    // Restores each variable recorded by Set: a saved value is put back, and a variable that was
    // unset before is unset again.
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    void Set(const char* name, const std::optional<QString>& value)
    {
        // Only the first Set of a name records it, so a test that sets a variable several times
        // still gets back the value from before the test.
        if (!m_saved.contains(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }

private:
    // Maps each changed variable to its value before the test, or to nullopt if it was unset.
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

class AppPaths : public ::testing::Test {
protected:
    // HOME points at a temporary folder, so the XDG defaults and the old install path all land
    // inside it.
    void SetUp() override { env.Set("HOME", home.path()); }
    void MakeProgramDirReadOnly() { env.Set("VELLUMARK_TEST_READONLY_PROGRAM_DIR", QStringLiteral("1")); }
    QString Home(const QString& relative) const { return home.path() + QLatin1Char('/') + relative; }

    ScopedEnv env;
    TempModuleDir program;
    QTemporaryDir home;
};

} // namespace

// XDG_CONFIG_HOME is set yet has no effect: with a writable folder, config sits in config/ beside
// the program and state is the program folder itself.
TEST_F(AppPaths, WritableProgramFolderKeepsTheFilesBesideTheProgram)
{
    env.Set("XDG_CONFIG_HOME", Home(QStringLiteral("cfg")));
    const AppFolders folders = LocateAppFolders();
    EXPECT_TRUE(folders.besideProgram);
    EXPECT_EQ(folders.config, program.File(QStringLiteral("config/")));
    EXPECT_EQ(folders.state, program.Path());
    EXPECT_EQ(SettingsFilePath(), program.File(QStringLiteral("config/Setting.ini")));
}

TEST_F(AppPaths, ReadOnlyProgramFolderUsesTheXdgFolders)
{
    MakeProgramDirReadOnly();
    // Empty and relative XDG values count as unset. A trailing slash, as in s/, gives no doubled
    // separator.
    struct Case {
        const char* what;
        std::optional<QString> configHome;
        std::optional<QString> stateHome;
        QString config;
        QString state;
    } cases[] = {
        {"unset: defaults below HOME", std::nullopt, std::nullopt, Home(".config/vellumark/"), Home(".local/state/vellumark/")},
        {"set", Home("c"), Home("s/"), Home("c/vellumark/"), Home("s/vellumark/")},
        {"empty: defaults", QString(), QString(), Home(".config/vellumark/"), Home(".local/state/vellumark/")},
        {"relative: ignored", QStringLiteral("rel/c"), QStringLiteral("rel/s"), Home(".config/vellumark/"),
         Home(".local/state/vellumark/")},
    };
    for (const Case& c : cases) {
        // nullopt unsets the variable, so each case starts from its own values, not the previous
        // case's.
        env.Set("XDG_CONFIG_HOME", c.configHome);
        env.Set("XDG_STATE_HOME", c.stateHome);
        const AppFolders folders = LocateAppFolders();
        EXPECT_FALSE(folders.besideProgram) << c.what;
        EXPECT_EQ(folders.config, c.config) << c.what;
        EXPECT_EQ(folders.state, c.state) << c.what;
    }
}

// LocateAppFolders only computes the paths. AppConfigDir and AppStateDir create the folders when
// called and return the same paths.
TEST_F(AppPaths, FoldersAreCreatedOnFirstUseOnly)
{
    MakeProgramDirReadOnly();
    const AppFolders folders = LocateAppFolders();
    EXPECT_FALSE(QFileInfo::exists(folders.config));
    EXPECT_FALSE(QFileInfo::exists(folders.state));
    EXPECT_EQ(AppConfigDir(), folders.config);
    EXPECT_EQ(AppStateDir(), folders.state);
    EXPECT_TRUE(QFileInfo(folders.config).isDir());
    EXPECT_TRUE(QFileInfo(folders.state).isDir());
    EXPECT_FALSE(QFileInfo::exists(program.File(QStringLiteral("config")))) << "nothing beside a read-only program";
}

TEST_F(AppPaths, ProgramFolderThatRefusesNewFilesIsNotWritable)
{
    EXPECT_TRUE(IsProgramDirWritable(program.Path()));
    EXPECT_FALSE(IsProgramDirWritable(program.File(QStringLiteral("missing/"))));
    // The /proc check runs only where /proc exists.
    if (QFileInfo(QStringLiteral("/proc/self")).isDir()) {
        EXPECT_FALSE(IsProgramDirWritable(QStringLiteral("/proc/self/"))) << "the kernel refuses new files there even to root";
    }
}

TEST_F(AppPaths, OldSettingsFileIsReadUntilTheNewOneExistsAndNeverWritten)
{
    const QString legacy = program.File(QStringLiteral("config/Setting.ini"));
    // Mine is a key the program does not know; it must survive the move to the new file.
    const QByteArray legacyBytes = "[VELLUMARK]\r\nMergeThreadCount=7\r\nSavePath=/old/out\r\nMine=kept\r\n";
    WriteAll(legacy, legacyBytes);
    MakeProgramDirReadOnly();
    const QString current = SettingsFilePath();
    // With the folder read-only, the current path lies in the XDG folder, so the legacy file
    // beside the program serves only as a fallback.
    ASSERT_NE(current, legacy);
    EXPECT_EQ(SettingsFileToRead(current), legacy);

    SettingStruct setting;
    setting.Load();
    EXPECT_EQ(setting.MergeThreadCount.load(), 7u);
    EXPECT_EQ(setting.SavePath(), QStringLiteral("/old/out"));
    EXPECT_EQ(ReadSettingString(QStringLiteral("Mine"), QString()), QStringLiteral("kept"));

    setting.MergeThreadCount = 3;
    // Saving writes the current file, which from then on is read first, and leaves the legacy
    // file's bytes untouched.
    setting.Save();
    EXPECT_EQ(SettingsFileToRead(current), current);
    const QByteArray written = ReadAll(current);
    EXPECT_TRUE(written.contains("MergeThreadCount=3\r\n"));
    EXPECT_TRUE(written.contains("Mine=kept\r\n")) << "keys unknown to the program move along";
    EXPECT_EQ(ReadAll(legacy), legacyBytes);

    WriteAll(current, "[VELLUMARK]\r\nMergeThreadCount=9\r\n");
    setting.Load();
    EXPECT_EQ(setting.MergeThreadCount.load(), 9u) << "the new file wins once it exists";
}

TEST_F(AppPaths, SettingsAreReadFromTheNewFileThenBesideTheProgramThenTheOldDefaultInstall)
{
    MakeProgramDirReadOnly();
    const QString current = SettingsFilePath();
    const QString beside = program.File(QStringLiteral("config/Setting.ini"));
    const QString oldInstall = Home(QStringLiteral(".local/opt/vellumark/config/Setting.ini"));
    // Each file written outranks those before it: none, then the old default install, then beside
    // the program, then the current file.
    EXPECT_EQ(SettingsFileToRead(current), current) << "none exists yet";
    WriteAll(oldInstall, "[VELLUMARK]\r\n");
    EXPECT_EQ(SettingsFileToRead(current), oldInstall);
    WriteAll(beside, "[VELLUMARK]\r\n");
    EXPECT_EQ(SettingsFileToRead(current), beside);
    WriteAll(current, "[VELLUMARK]\r\n");
    EXPECT_EQ(SettingsFileToRead(current), current);
}

TEST_F(AppPaths, WritableProgramFolderNeverReadsSettingsFromElsewhere)
{
    WriteAll(Home(QStringLiteral(".local/opt/vellumark/config/Setting.ini")), "[VELLUMARK]\r\n");
    // With a writable program folder the current path is beside the program, so the old install
    // file is never consulted.
    EXPECT_EQ(SettingsFileToRead(SettingsFilePath()), program.File(QStringLiteral("config/Setting.ini")));
}

// The activity log makes its folder when it writes, also after the folder was
// removed while the program ran.
TEST_F(AppPaths, TheLogMakesItsFolderWhenItWrites)
{
    MakeProgramDirReadOnly();
    env.Set("XDG_STATE_HOME", Home(QStringLiteral("state")));
    const QString log = Home(QStringLiteral("state/vellumark/run.log"));
    EXPECT_EQ(ActivityLog::LogPath(), log);
    // The state folder is removed at the end of the first pass, so the second append must create
    // it again.
    for (const char* text : {"first", "after the folder went"}) {
        SCOPED_TRACE(text);
        ActivityLog::AppendLog(QStringLiteral("信息"), QString::fromUtf8(text));
        // Flush returning true means the text reached the file before it is read back.
        ASSERT_TRUE(ActivityLog::Flush());
        EXPECT_TRUE(ReadAll(log).contains(text));
        ASSERT_TRUE(QDir(Home(QStringLiteral("state"))).removeRecursively());
    }
}
