#include "settings/IniFile.h"
#include "settings/SettingStruct.h"
#include "support/FileSizeLimit.h"
#include "support/TestDirs.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Exact bytes a first save writes: one section, CRLF line ends, the keys in this order with their
// defaults, and no KeepFolderTree line. Tests compare a save against it whole, or cut before
// LastList= when only the record is saved.
const QByteArray kFreshFile = "[VELLUMARK]\r\n"
                              "MergeThreadCount=5\r\n"
                              "SaveToType=0\r\n"
                              "Override=0\r\n"
                              "Interval=0\r\n"
                              "ShutdownWindows=0\r\n"
                              "SavePath=\r\n"
                              "LastList=\r\n";

QString SettingsFile(const TempModuleDir& dir)
{
    return dir.File(QStringLiteral("config/Setting.ini"));
}

// Lists every entry in config, dot files included, so a temporary file left over by a save would
// show up next to Setting.ini.
QStringList ConfigFolderEntries(const TempModuleDir& dir)
{
    return QDir(dir.File(QStringLiteral("config"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Runs `body` as a user whom file modes bind: directly when the test is not
// root, else in a child that drops to "nobody" after the module folder and the
// settings file were handed to that user. True when `body` returned true.
bool RunUnprivileged(const TempModuleDir& dir, const std::function<bool()>& body)
{
    // A non-root user is already bound by file modes, so the body runs in this process.
    if (geteuid() != 0)
        return body();
    constexpr uid_t kNobody = 65534;
    // Root ignores modes, so the folder, config and the settings file are first handed to that
    // user; after that, only the modes the test set stand between the child and the file.
    for (const QString& path : {dir.Path(), dir.File(QStringLiteral("config")), dir.File(QStringLiteral("config/Setting.ini"))})
        if (chown(QFile::encodeName(path).constData(), kNobody, kNobody) != 0)
            return false;
    const pid_t child = fork();
    if (child == 0) {
        // The group is dropped before the user, since once setuid has run the process can no
        // longer change its group. Exit code 3 marks a failed drop and counts as failure.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(3);
        // _exit skips the atexit handlers and static destructors, which belong to the test
        // process.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Only a normal exit with code 0 means the body returned true; a crash or a failed drop reads
    // as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

TEST(SettingsStore, FirstStartUsesDefaultsAndClosingWritesTheExampleFile)
{
    TempModuleDir dir;
    // TempModuleDir has redirected the module folder, so the store's path must now point inside
    // it.
    EXPECT_EQ(SettingsFilePath(), SettingsFile(dir));

    SettingStruct setting;
    // A stale value proves that LoadSettings empties the last list when there is no file, instead
    // of leaving the caller's text.
    QString lastList = QStringLiteral("stale");
    LoadSettings(setting, lastList);
    EXPECT_EQ(setting.MergeThreadCount, 5u);
    EXPECT_EQ(setting.SaveToType, 0);
    EXPECT_EQ(setting.Override, 0);
    EXPECT_EQ(setting.Interval, 0u);
    EXPECT_EQ(setting.ShutdownWindows, 0);
    EXPECT_EQ(setting.SavePath(), QString());
    EXPECT_EQ(lastList, QString());
    EXPECT_FALSE(QFile::exists(SettingsFile(dir))) << "loading must not create the file";

    SaveSettings(setting, lastList);
    EXPECT_EQ(ReadAll(SettingsFile(dir)), kFreshFile);
    // Saving creates the config folder and the file, and nothing else stays in that folder.
    EXPECT_EQ(ConfigFolderEntries(dir), QStringList{QStringLiteral("Setting.ini")});
}

TEST(SettingsStore, SaveOfTheRecordAloneLeavesOutLastList)
{
    TempModuleDir dir;
    SettingStruct setting;
    setting.Load();
    setting.Save();
    // Save on the record writes the same section but stops before LastList, which only
    // SaveSettings adds.
    EXPECT_EQ(ReadAll(SettingsFile(dir)), kFreshFile.left(kFreshFile.indexOf("LastList=")));
}

// KeepFolderTree is newer than the file's layout: a file that never had it set
// stays as it was; once set, it is written, also back to 0.
TEST(SettingsStore, KeepFolderTreeIsWrittenOnlyOnceItWasSet)
{
    TempModuleDir dir;
    SettingStruct setting;
    QString lastList;
    LoadSettings(setting, lastList);
    EXPECT_EQ(setting.KeepFolderTree, 0);
    SaveSettings(setting, lastList);
    // With KeepFolderTree never set, a save leaves the key out entirely, so the bytes equal the
    // fresh file.
    EXPECT_EQ(ReadAll(SettingsFile(dir)), kFreshFile);

    setting.KeepFolderTree = 1;
    SaveSettings(setting, lastList);
    // Once set, the key is appended after LastList as the last one in the section.
    EXPECT_EQ(ReadAll(SettingsFile(dir)), kFreshFile + "KeepFolderTree=1\r\n");
    SettingStruct reloaded;
    reloaded.Load();
    EXPECT_EQ(reloaded.KeepFolderTree, 1);

    reloaded.KeepFolderTree = 0;
    reloaded.Save();
    // Setting it back to 0 keeps the line, now with 0, instead of dropping it.
    EXPECT_TRUE(ReadAll(SettingsFile(dir)).contains("KeepFolderTree=0\r\n"));
}

TEST(SettingsStore, ValuesSurviveSaveAndLoad)
{
    TempModuleDir dir;
    SettingStruct out;
    out.MergeThreadCount = 100;
    out.SaveToType = 1;
    out.Override = 1;
    // kMaxInterval is the top of the pause range; the check below shows it stored as 86400.
    out.Interval = SettingStruct::kMaxInterval;
    out.ShutdownWindows = 1;
    // Non-ASCII text with a space checks that the path is written as UTF-8 bytes and read back
    // unchanged.
    out.SetSavePath(QStringLiteral("/数据/合并 输出"));
    SaveSettings(out, QStringLiteral("/home/u/任务.list"));

    SettingStruct in;
    QString lastList;
    LoadSettings(in, lastList);
    EXPECT_EQ(in.MergeThreadCount, 100u);
    EXPECT_EQ(in.SaveToType, 1);
    EXPECT_EQ(in.Override, 1);
    EXPECT_EQ(in.Interval, SettingStruct::kMaxInterval);
    EXPECT_EQ(in.ShutdownWindows, 1);
    EXPECT_EQ(in.SavePath(), QStringLiteral("/数据/合并 输出"));
    EXPECT_EQ(lastList, QStringLiteral("/home/u/任务.list"));
    EXPECT_TRUE(ReadAll(SettingsFile(dir)).contains("Interval=86400\r\n"));
    EXPECT_TRUE(ReadAll(SettingsFile(dir)).contains("SavePath=/数据/合并 输出\r\n")) << "the file is UTF-8";
}

TEST(SettingsStore, UnknownKeysAndSectionsAreKeptByteForByte)
{
    TempModuleDir dir;
    // The hand-written file mixes several things: a comment ending in a bare LF, a foreign section
    // holding a key of the same name, a line without '=', a lowercase spelling of the section and
    // key with spaces around '=', a value with trailing spaces, and a last line with no line end.
    const QByteArray before = "; written by hand\n"
                              "[Other]\r\n"
                              "MergeThreadCount=77\r\n"
                              "  odd line without equals\r\n"
                              "\r\n"
                              "[vellumark]\r\n"
                              "mergethreadcount = 9\r\n"
                              "Colour=blue  \r\n"
                              "\r\n"
                              "[Tail]\n"
                              "x=1"; // last line without a line end
    ASSERT_TRUE(WriteAll(SettingsFile(dir), before));

    SettingStruct setting;
    setting.Load();
    EXPECT_EQ(setting.MergeThreadCount, 9u) << "section and key names compare ignoring case";
    setting.MergeThreadCount = 12;
    SaveSettings(setting, QString());

    // Only the matched key changes. It keeps its stored spelling but loses the spaces around '='.
    // Keys the section lacked are added after its last key and before the blank line. Every other
    // byte stays as it was, including [Other]'s MergeThreadCount.
    const QByteArray after = "; written by hand\n"
                             "[Other]\r\n"
                             "MergeThreadCount=77\r\n"
                             "  odd line without equals\r\n"
                             "\r\n"
                             "[vellumark]\r\n"
                             "mergethreadcount=12\r\n"
                             "Colour=blue  \r\n"
                             "SaveToType=0\r\n"
                             "Override=0\r\n"
                             "Interval=0\r\n"
                             "ShutdownWindows=0\r\n"
                             "SavePath=\r\n"
                             "LastList=\r\n"
                             "\r\n"
                             "[Tail]\n"
                             "x=1";
    EXPECT_EQ(ReadAll(SettingsFile(dir)), after);
}

TEST(SettingsStore, SectionIsAppendedToAFileWithoutIt)
{
    TempModuleDir dir;
    ASSERT_TRUE(WriteAll(SettingsFile(dir), "[Other]\nkey=1"));
    WriteSettingInt(QStringLiteral("Interval"), 4);
    // The last line had no line end, so it gets CRLF before the new section is appended holding
    // just the one key written.
    EXPECT_EQ(ReadAll(SettingsFile(dir)), QByteArray("[Other]\nkey=1\r\n[VELLUMARK]\r\nInterval=4\r\n"));
}

TEST(SettingsStore, LfOnlyFileFromAnotherEditorReadsTheSame)
{
    TempModuleDir dir;
    // LF-only lines, with three leading bytes before the section header; the values must parse the
    // same as from a CRLF file.
    ASSERT_TRUE(WriteAll(SettingsFile(dir), "\xEF\xBB\xBF[VELLUMARK]\nMergeThreadCount=7\nSavePath=/out\nInterval=2\n"));
    SettingStruct setting;
    setting.Load();
    EXPECT_EQ(setting.MergeThreadCount, 7u);
    EXPECT_EQ(setting.SavePath(), QStringLiteral("/out"));
    EXPECT_EQ(setting.Interval, 2u);
}

TEST(SettingsStore, IntegerValuesReadLikeTheProfileReader)
{
    struct Case {
        const char* stored; // nullptr: key missing
        unsigned expected;
    };
    // Each case reads Interval with default 42. A missing, empty or blank value gives 42. Leading
    // blanks are skipped and digits are read up to the first other character (17abc gives 17, "1
    // 2" gives 1); no digits give 0. A leading minus wraps into unsigned: -1 gives 4294967295 and
    // -5 gives 4294967291. Values past 32 bits wrap as well, so 4294967296 gives 0. 0x10 stops at
    // the x and gives 0. Quotes around a number are stripped.
    const Case cases[] = {
        {nullptr, 42},           {"", 42},           {"   ", 42},   {"17", 17},
        {"  17", 17},            {"17abc", 17},      {"abc", 0},    {"-1", 4294967295u},
        {"-5", 4294967291u},     {"+8", 8},          {"0x10", 0},   {"4294967295", 4294967295u},
        {"4294967296", 0},       {"1 2", 1},         {"\"3\"", 3},  {"- 3", 0},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so no file from the previous case is read.
        TempModuleDir dir;
        QByteArray file = "[VELLUMARK]\r\n";
        if (c.stored)
            file += QByteArray("Interval=") + c.stored + "\r\n";
        ASSERT_TRUE(WriteAll(SettingsFile(dir), file));
        EXPECT_EQ(ReadSettingInt(QStringLiteral("Interval"), 42), c.expected) << (c.stored ? c.stored : "(missing)");
    }
}

TEST(SettingsStore, NegativeStoredValuesReachTheRecordAsTheReaderGivesThem)
{
    TempModuleDir dir;
    // Every field is stored as -1 to show how each one takes the reader's wrapped 4294967295.
    ASSERT_TRUE(WriteAll(SettingsFile(dir), "[VELLUMARK]\r\nMergeThreadCount=-1\r\nInterval=-1\r\nSaveToType=-1\r\n"));
    SettingStruct setting;
    setting.Load();
    // MergeThreadCount keeps the wrapped value; only EffectiveMergeThreadCount bounds it, here to
    // 100.
    EXPECT_EQ(setting.MergeThreadCount, 4294967295u);
    EXPECT_EQ(setting.Interval, 0u) << "a negative pause is none";
    // SaveToType gets -1 back from the wrapped value.
    EXPECT_EQ(setting.SaveToType, -1);
    EXPECT_EQ(setting.EffectiveMergeThreadCount(), 100);
}

// The pause is read into 0..one day without wrapping: extra digits must not
// turn into a pause of decades (99999999999 wraps to 1215752191 seconds).
TEST(SettingsStore, IntervalIsReadIntoZeroToOneDayWithoutWrapping)
{
    struct Case {
        const char* stored; // nullptr: key missing
        unsigned expected;
    };
    // Out-of-range text clamps to 86400 instead of wrapping. The plain integer reader would turn
    // 4294967296 into 0 and 4294967396 into 100; 3000000000 fits in 32 bits but is longer than a
    // day. Any negative text, -0 and the long one included, gives 0. Leading zeros beyond any
    // integer width still read as 42.
    const Case cases[] = {
        {nullptr, 0},         {"", 0},                {"17", 17},         {" 17x", 17},
        {"86400", 86400},     {"86401", 86400},       {"+90000", 86400},  {"99999999999", 86400},
        {"4294967296", 86400}, {"4294967396", 86400}, {"3000000000", 86400}, {"-1", 0},
        {"-99999999999", 0},  {"abc", 0},             {"-0", 0},          {"000000000000000000042", 42},
    };
    for (const Case& c : cases) {
        TempModuleDir dir;
        QByteArray file = "[VELLUMARK]\r\n";
        if (c.stored)
            file += QByteArray("Interval=") + c.stored + "\r\n";
        ASSERT_TRUE(WriteAll(SettingsFile(dir), file));
        SettingStruct setting;
        setting.Load();
        EXPECT_EQ(setting.Interval, c.expected) << (c.stored ? c.stored : "(missing)");
    }
}

TEST(SettingsStore, StringValues)
{
    struct Case {
        QByteArray stored;
        QString expected;
    };
    const QString longValue(5000, QLatin1Char('a'));
    // Values are trimmed of outer spaces, then one pair of matching double or single quotes is
    // removed and what was inside is kept as is. A lone opening quote stays. The key name ignores
    // case. Values are cut at 4095 bytes, and the last case's trailing four bytes, which that cut
    // would split after the first byte, are dropped whole.
    const Case cases[] = {
        {"SavePath=  /a b  ", QStringLiteral("/a b")},
        {"SavePath=\"/a b \"", QStringLiteral("/a b ")},
        {"SavePath='x'", QStringLiteral("x")},
        {"SavePath=\"x", QStringLiteral("\"x")},
        {"SavePath=", QString()},
        {"SAVEPATH=/upper", QStringLiteral("/upper")},
        {"SavePath=" + longValue.toUtf8(), longValue.left(4095)},
        {"SavePath=" + QByteArray(4094, 'b') + "\xF0\x9F\x93\x84", QString(4094, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        TempModuleDir dir;
        ASSERT_TRUE(WriteAll(SettingsFile(dir), "[VELLUMARK]\r\n" + c.stored + "\r\n"));
        EXPECT_EQ(ReadSettingString(QStringLiteral("SavePath"), QStringLiteral("dflt")), c.expected)
            << c.stored.left(40).toStdString();
    }
    TempModuleDir dir;
    // With no file at all, the default comes back.
    EXPECT_EQ(ReadSettingString(QStringLiteral("SavePath"), QStringLiteral("dflt")), QStringLiteral("dflt"));
}

TEST(SettingsStore, ValuesThatTrimmingWouldChangeSurviveARoundTrip)
{
    // Each value would lose spaces or quotes to the read-side trimming, so the writer must store
    // it in a form the reader turns back into the same text; plain is the control case.
    const QString values[] = {QStringLiteral("/out/folder "), QStringLiteral(" lead"), QStringLiteral("'q'"),
                              QStringLiteral("\"both\""), QStringLiteral("plain")};
    for (const QString& value : values) {
        TempModuleDir dir;
        WriteSettingString(QStringLiteral("SavePath"), value);
        EXPECT_EQ(ReadSettingString(QStringLiteral("SavePath"), QString()), value) << value.toStdString();
    }
}

TEST(SettingsStore, LineBreakInAValueCannotInjectKeys)
{
    TempModuleDir dir;
    WriteSettingString(QStringLiteral("SavePath"), QStringLiteral("/old"));
    // A value holding a line break is refused entirely: the old value stays and no ShutdownWindows
    // line appears.
    WriteSettingString(QStringLiteral("SavePath"), QStringLiteral("/x\nShutdownWindows=1"));
    EXPECT_EQ(ReadSettingString(QStringLiteral("SavePath"), QString()), QStringLiteral("/old"));
    EXPECT_EQ(ReadSettingInt(QStringLiteral("ShutdownWindows"), 0), 0u);
}

TEST(SettingsStore, EmptyTextIsStoredAsAnEmptyEntry)
{
    TempModuleDir dir;
    WriteSettingString(QStringLiteral("LastList"), QStringLiteral("/a.list"));
    // Writing empty text keeps the key with an empty value instead of removing it, so the read
    // gives empty text, not the default.
    WriteSettingString(QStringLiteral("LastList"), QString());
    EXPECT_EQ(ReadAll(SettingsFile(dir)), QByteArray("[VELLUMARK]\r\nLastList=\r\n"));
    EXPECT_EQ(ReadSettingString(QStringLiteral("LastList"), QStringLiteral("dflt")), QString());
}

TEST(SettingsStore, FailedSaveLeavesTheOldFileWholeAndNoLitter)
{
    TempModuleDir dir;
    const QByteArray old = "[VELLUMARK]\r\nSavePath=/old\r\n";
    ASSERT_TRUE(WriteAll(SettingsFile(dir), old));

    SettingStruct setting;
    setting.Load();
    // A 3000-character path makes the new file about 3 KB, past the limit set below.
    setting.SetSavePath(QString(3000, QLatin1Char('n')));
    {
        FileSizeLimit limit(1024); // the new file needs about 3 KB
        setting.Save();
    }
    EXPECT_EQ(ReadAll(SettingsFile(dir)), old);
    // The cut-off write leaves the old bytes whole and no other entry in config.
    EXPECT_EQ(ConfigFolderEntries(dir), QStringList{QStringLiteral("Setting.ini")});

    setting.Save(); // and without the limit the same save goes through
    EXPECT_EQ(ReadSettingString(QStringLiteral("SavePath"), QString()), setting.SavePath());
}

TEST(SettingsStore, UnwritableConfigFolderFailsSilently)
{
    TempModuleDir dir;
    // A plain file named config blocks creating the folder, so every write fails.
    ASSERT_TRUE(WriteAll(dir.File(QStringLiteral("config")), "a file where the folder should be"));
    SettingStruct setting;
    setting.Load();
    SaveSettings(setting, QStringLiteral("/l.list")); // must neither crash nor throw
    EXPECT_EQ(ReadAll(dir.File(QStringLiteral("config"))), QByteArray("a file where the folder should be"));
    // The blocking file is untouched, and the value reads back as the default since no settings
    // file exists.
    EXPECT_EQ(ReadSettingString(QStringLiteral("LastList"), QStringLiteral("dflt")), QStringLiteral("dflt"));
}

TEST(SettingsStore, EffectiveMergeThreadCountStaysWithinTheWorkerSlots)
{
    // Stored counts map into 1..100: 0 becomes 1, and anything above 100, including the wrapped
    // -1, becomes 100.
    const std::pair<unsigned, int> cases[] = {{0, 1}, {1, 1}, {5, 5}, {100, 100}, {101, 100}, {4294967295u, 100}};
    for (const auto& [stored, effective] : cases) {
        SettingStruct setting;
        setting.MergeThreadCount = stored;
        EXPECT_EQ(setting.EffectiveMergeThreadCount(), effective) << stored;
    }
}

TEST(SettingsStore, UnreadableFileIsNeverReplacedByDefaults)
{
    TempModuleDir dir;
    const QByteArray userFile = "[Other]\r\nKeep=me\r\n[VELLUMARK]\r\nMergeThreadCount=17\r\nSavePath=/srv/out\r\n"
                                "Custom=1\r\n";
    ASSERT_TRUE(WriteAll(SettingsFile(dir), userFile));
    // Write-only: it cannot be read, yet an atomic replace would go through.
    ASSERT_EQ(chmod(QFile::encodeName(SettingsFile(dir)).constData(), 0200), 0);

    // Only the returned bool carries results out of the child; EXPECT failures recorded there
    // would never reach the parent's report.
    const bool behaved = RunUnprivileged(dir, [] {
        SettingStruct setting;
        QString lastList;
        const bool readable = LoadSettings(setting, lastList);
        // Defaults after a failed read, so the caller still gets usable values.
        const bool defaults = setting.MergeThreadCount == 5u && setting.SavePath().isEmpty();
        setting.MergeThreadCount = 9;
        // Every way of saving must refuse, and loading must say it could not read.
        const bool saved = SaveSettings(setting, QStringLiteral("/tmp/a.list")) || setting.Save();
        // This result is not returned; the byte check after the child ends shows whether the write
        // refused too.
        WriteSettingInt(QStringLiteral("Interval"), 4);
        return !readable && defaults && !saved;
    });
    EXPECT_TRUE(behaved);

    // Modes are restored so the file can be read back for the comparison.
    chmod(QFile::encodeName(SettingsFile(dir)).constData(), 0644);
    EXPECT_EQ(ReadAll(SettingsFile(dir)), userFile);
    EXPECT_EQ(ConfigFolderEntries(dir), QStringList{QStringLiteral("Setting.ini")});
}

TEST(SettingsStore, MissingFileLoadsAsReadable)
{
    TempModuleDir dir;
    SettingStruct setting;
    QString lastList;
    // A missing file counts as readable: the load reports success, and the following save writes
    // the fresh file.
    EXPECT_TRUE(LoadSettings(setting, lastList));
    EXPECT_TRUE(SaveSettings(setting, lastList));
    EXPECT_EQ(ReadAll(SettingsFile(dir)), kFreshFile);
}
