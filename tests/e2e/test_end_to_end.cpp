#include "support/RawNames.h"
#include "support/TestDirs.h"
#include "tolvax/PdfFactory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// A private copy of the installed program: vellumark and tolvax side by side in
// a temporary folder, so settings, run.log and Data/ land there.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"vellumark", "tolvax"}) {
            const QString target = Install(program);
            ASSERT_TRUE(QFile::copy(QStringLiteral(VM_BIN_DIR "/") + program, target)) << program;
            QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
        }
        QDir().mkpath(Install("config"));
        out = tree.path() + QStringLiteral("/out");
        QDir().mkpath(out);
    }

    QString Install(const QString& name) const { return install.path() + QLatin1Char('/') + name; }

    void WriteSettings(int interval = 0)
    {
        WriteAll(Install("config/Setting.ini"), "[VELLUMARK]\r\nMergeThreadCount=2\r\nSaveToType=0\r\nOverride=0\r\n"
                                                "Interval=" + QByteArray::number(interval) + "\r\nShutdownWindows=0\r\nSavePath="
                                                + out.toUtf8() + "\r\n");
    }

    // A folder of PDFs; file i has pages[i] pages marked "<folder>:<file>".
    QString MakeFolder(const QString& relative, const std::vector<std::pair<QString, int>>& files)
    {
        const QString dir = tree.path() + QLatin1Char('/') + relative;
        QDir().mkpath(dir);
        for (const auto& [name, pages] : files) {
            PdfPlan plan;
            plan.pages = pages;
            plan.marker = (relative + ":" + name).toStdString();
            WritePdf((dir + QLatin1Char('/') + name).toStdString(), plan);
        }
        return dir;
    }

    struct Result {
        int exitCode = -1;
        QString errors;
    };

    Result Run(const QStringList& arguments, int timeoutMs = 120000)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELLUMARK_UPDATE_URL"), QString());
        env.insert(QStringLiteral("VELLUMARK_NO_POWEROFF"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.start(Install("vellumark"), arguments);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "vellumark did not end";
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Runs the installed program with arguments passed as they are, bytes that
    // are no valid text included (QProcess would re-encode them).
    int RunWithRawArguments(const QList<QByteArray>& arguments)
    {
        QList<QByteArray> storage{QFile::encodeName(Install("vellumark"))};
        storage += arguments;
        std::vector<char*> argv;
        for (QByteArray& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        QList<QByteArray> envStorage{"QT_QPA_PLATFORM=offscreen", "VELLUMARK_UPDATE_URL=", "VELLUMARK_NO_POWEROFF=1"};
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            if (!entry.startsWith("QT_QPA_PLATFORM=") && !entry.startsWith("VELLUMARK_"))
                envStorage << entry;
        }
        std::vector<char*> envp;
        for (QByteArray& e : envStorage)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    static std::vector<std::string> Markers(const QString& pdf)
    {
        return ReadPdf(pdf.toStdString()).markers;
    }

    static std::vector<std::string> Expected(const QString& folder, const std::vector<std::pair<QString, int>>& files)
    {
        std::vector<std::string> markers;
        for (const auto& [name, pages] : files)
            for (int p = 0; p < pages; ++p)
                markers.push_back((folder + ":" + name).toStdString() + "-" + std::to_string(p));
        return markers;
    }

    QTemporaryDir install;
    QTemporaryDir tree;
    QString out;
};

} // namespace

TEST_F(EndToEnd, UnattendedRunMergesEveryFolderAndReportsTheDamagedOne)
{
    WriteSettings();
    const std::vector<std::pair<QString, int>> alpha = {{"10.pdf", 1}, {"2.pdf", 2}, {"1.pdf", 3}};
    const std::vector<std::pair<QString, int>> odd = {{"b.PDF", 1}, {"a.pdf", 2}};
    const QString oddName = QStringLiteral("odd $ [x] *? name");
    MakeFolder(QStringLiteral("root/alpha"), alpha);
    MakeFolder(QStringLiteral("root/") + oddName, odd);
    MakeFolder(QStringLiteral("root/single"), {{"only.pdf", 1}});
    const QString damaged = MakeFolder(QStringLiteral("root/damaged"), {{"good.pdf", 1}});
    WriteAll(damaged + QStringLiteral("/bad.pdf"), "%PDF-1.4\nthis is not a PDF body\n");

    const Result result = Run({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"),
                               QStringLiteral("--start"), QStringLiteral("--quit-when-done")});
    EXPECT_EQ(result.exitCode, 1) << result.errors.toStdString();

    // Natural order: 1.pdf, 2.pdf, 10.pdf; letter case ignored: a.pdf, b.PDF.
    const std::vector<std::pair<QString, int>> alphaSorted = {{"1.pdf", 3}, {"2.pdf", 2}, {"10.pdf", 1}};
    EXPECT_EQ(Markers(out + QStringLiteral("/alpha.pdf")), Expected(QStringLiteral("root/alpha"), alphaSorted));
    const std::vector<std::pair<QString, int>> oddSorted = {{"a.pdf", 2}, {"b.PDF", 1}};
    EXPECT_EQ(Markers(out + QLatin1Char('/') + oddName + QStringLiteral(".pdf")),
              Expected(QStringLiteral("root/") + oddName, oddSorted));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/damaged.pdf")));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/single.pdf")));
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 2) << "stray files in the output folder";

    const QString log = QString::fromUtf8(ReadAll(Install("run.log")));
    for (const QString& line : {QStringLiteral("single 该目录仅有1个pdf文件 "), QStringLiteral("root 该目录没有pdf文件 "),
                                QStringLiteral("添加文件夹 执行完成 "), QStringLiteral("alpha 处理成功 "),
                                oddName + QStringLiteral(" 处理成功 "), QStringLiteral("damaged 处理失败 "),
                                QStringLiteral("合并已全部结束  ")})
        EXPECT_TRUE(log.contains(QStringLiteral("\r\n信息\r\n") + line + QStringLiteral("\r\n\r\n"))) << line.toStdString();
    EXPECT_TRUE(ReadAll(Install("config/Setting.ini")).startsWith("[VELLUMARK]\r\nMergeThreadCount=2\r\n"));
}

TEST_F(EndToEnd, ImportedListIsMergedAndWrittenBackWithResults)
{
    WriteSettings(2); // a pause before each job, counted down in the status line only
    const QString a = MakeFolder(QStringLiteral("jobs/a"), {{"x.pdf", 1}, {"y.pdf", 1}});
    const QString b = MakeFolder(QStringLiteral("jobs/b"), {{"x.pdf", 2}, {"y.pdf", 1}});
    const QString listFile = tree.path() + QStringLiteral("/jobs.list");
    WriteAll(listFile, ("a$" + a + "$\r\nb$" + b + "$\r\n").toUtf8());

    const Result result = Run({QStringLiteral("--import"), listFile, QStringLiteral("--start"), QStringLiteral("--quit-when-done")});
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_EQ(Markers(out + QStringLiteral("/a.pdf")).size(), 2u);
    EXPECT_EQ(Markers(out + QStringLiteral("/b.pdf")).size(), 3u);
    EXPECT_EQ(ReadAll(listFile), ("a$" + a + "$处理成功\r\nb$" + b + "$处理成功\r\n").toUtf8());
    EXPECT_TRUE(ReadAll(Install("config/Setting.ini")).contains(("LastList=" + listFile + "\r\n").toUtf8()));
    EXPECT_FALSE(ReadAll(Install("run.log")).contains("执行间隔")) << "the countdown is never logged";

    // The same list again: the outputs exist and overwriting is off.
    const Result again = Run({QStringLiteral("--import"), listFile, QStringLiteral("--start"), QStringLiteral("--quit-when-done")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(ReadAll(listFile), ("a$" + a + "$已经处理\r\nb$" + b + "$已经处理\r\n").toUtf8());
}

TEST_F(EndToEnd, UsageErrorsAndMissingInputsExitWithTwoBeforeAnythingRuns)
{
    struct Case {
        QStringList arguments;
        QString message;
    } cases[] = {
        {{QStringLiteral("--bogus")}, QStringLiteral("bogus")},
        {{QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/missing")}, QStringLiteral("no such folder")},
        {{QStringLiteral("--import"), tree.path() + QStringLiteral("/missing.list")}, QStringLiteral("no such list file")},
        {{QStringLiteral("extra")}, QStringLiteral("unexpected argument")},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(r.errors.contains(c.message)) << r.errors.toStdString();
    }
    EXPECT_FALSE(QFile::exists(Install("run.log")));
    const Result version = Run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
}

// Folders named in GBK (no valid UTF-8), one found below a parent and one given
// on the command line as raw bytes: both merged, outputs named with the same bytes.
TEST_F(EndToEnd, FoldersWithUndecodableNamesAreMerged)
{
    using namespace RawNames;
    WriteSettings();
    const QByteArray root = QFile::encodeName(tree.path());
    const ContentsRemover cleanup{root};
    const QByteArray parent = root + "/gbk";
    const QByteArray below = parent + '/' + kGbkZhongwen;
    const QByteArray direct = root + '/' + kGbkCeshi;
    ASSERT_EQ(mkdir(parent.constData(), 0755), 0);
    for (const QByteArray& folder : {below, direct}) {
        ASSERT_TRUE(MakeRawFolder(folder));
        for (const auto& [name, pages] : {std::pair{"1.pdf", 1}, std::pair{"2.pdf", 2}}) {
            PdfPlan plan;
            plan.pages = pages;
            plan.marker = name;
            WritePdf((folder + '/' + name).toStdString(), plan);
        }
    }

    const int exitCode = RunWithRawArguments({"--add-folder", parent, "--add-folder", direct, "--start", "--quit-when-done"});

    EXPECT_EQ(exitCode, 0);
    for (const QByteArray& name : {kGbkZhongwen, kGbkCeshi}) {
        const QByteArray output = QFile::encodeName(out) + '/' + name + ".pdf";
        ASSERT_TRUE(IsFile(output)) << name.toHex().constData();
        EXPECT_EQ(ReadPdf(output.toStdString()).markers, (std::vector<std::string>{"1.pdf-0", "2.pdf-0", "2.pdf-1"}));
    }
}
