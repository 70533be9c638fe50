// The program run headless, as a site's scheduler runs it: no display, no
// window system, standard error for its own lines, exit statuses to act on.
#include "EndToEndFixture.h"

namespace {

class Headless : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
    }

    Result RunHeadless(QStringList arguments)
    {
        arguments.prepend(QStringLiteral("--headless"));
        return Run(arguments);
    }

    // Every line on standard error is one of the program's own.
    static void ExpectOnlyOwnLines(const QString& errors)
    {
        for (const QString& line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(QStringLiteral("vellumark: "))) << line.toStdString();
    }
};

TEST_F(Headless, MergesWithoutADisplayAndLeavesWhenDone)
{
    WriteSettings();
    const std::vector<std::pair<QString, int>> files = {{"2.pdf", 2}, {"10.pdf", 1}};
    MakeFolder(QStringLiteral("root/a"), files);
    MakeFolder(QStringLiteral("root/b"), files);

    // No --quit-when-done: with nothing to look at, the run leaves when done.
    const Result result = RunHeadless({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"),
                                       QStringLiteral("--start"), QStringLiteral("--threads"), QStringLiteral("auto")});

    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_EQ(Markers(out + QStringLiteral("/a.pdf")), Expected(QStringLiteral("root/a"), files));
    EXPECT_EQ(Markers(out + QStringLiteral("/b.pdf")), Expected(QStringLiteral("root/b"), files));
    ExpectOnlyOwnLines(result.errors);
    // Not a terminal: plain lines, the last one with every job done.
    EXPECT_TRUE(result.errors.contains(QStringLiteral("vellumark: 2/2 done, 0 failed"))) << result.errors.toStdString();
    EXPECT_FALSE(result.errors.contains(QLatin1Char('\r')));
    const QString log = QString::fromUtf8(ReadAll(Install("run.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("a 处理成功 "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("合并已全部结束  ")));
    // The settings are saved as the window saves them; --threads did not change them.
    EXPECT_TRUE(ReadAll(Install("config/Setting.ini")).startsWith("[VELLUMARK]\r\nMergeThreadCount=2\r\n"));
}

TEST_F(Headless, QuietRunPrintsNothing)
{
    WriteSettings();
    MakeFolder(QStringLiteral("root/a"), {{"1.pdf", 1}, {"2.pdf", 1}});
    const Result result = RunHeadless({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"),
                                       QStringLiteral("--start"), QStringLiteral("--quiet")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, QString());
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/a.pdf")));
}

// 1: a job failed on its inputs, a retry will not help; 3: jobs could not be
// done for an outside reason only, a retry may help. The window's unattended
// run gives the same statuses.
TEST_F(Headless, ExitStatusTellsInputFailuresFromOutsideOnes)
{
    enum class Setup { Good, DamagedInput, NoMergeProgram, OutputFolderIsAFile };
    const struct {
        Setup setup;
        bool headless;
        int status;
    } cases[] = {
        {Setup::Good, true, 0},
        {Setup::DamagedInput, true, 1},
        {Setup::NoMergeProgram, true, 3},
        {Setup::NoMergeProgram, false, 3},
        {Setup::OutputFolderIsAFile, true, 3},
    };
    const QByteArray tolvax = ReadAll(Install("tolvax"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const QString root = QStringLiteral("case%1").arg(n++);
        const QString good = MakeFolder(root + QStringLiteral("/good"), {{"1.pdf", 1}, {"2.pdf", 1}});
        out = tree.path() + QLatin1Char('/') + root + QStringLiteral("-out");
        QDir().mkpath(out);
        if (c.setup == Setup::DamagedInput)
            WriteAll(good + QStringLiteral("/3.pdf"), "%PDF-1.4\nno body\n");
        if (c.setup == Setup::OutputFolderIsAFile) {
            QDir(out).removeRecursively();
            WriteAll(out, "a file, not a folder");
        }
        WriteSettings();
        QFile::remove(Install("tolvax"));
        if (c.setup != Setup::NoMergeProgram) {
            WriteAll(Install("tolvax"), tolvax);
            QFile::setPermissions(Install("tolvax"), QFile::permissions(Install("tolvax")) | QFile::ExeOwner);
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (c.headless)
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QStringList arguments{QStringLiteral("--add-folder"), tree.path() + QLatin1Char('/') + root,
                              QStringLiteral("--start"), QStringLiteral("--quit-when-done")};
        if (c.headless)
            arguments.prepend(QStringLiteral("--headless"));
        const Result result = Run(arguments);
        EXPECT_EQ(result.exitCode, c.status) << result.errors.toStdString();
    }
}

} // namespace
