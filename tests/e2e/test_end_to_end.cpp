/*
 * Runs the built program as a separate process against folders of generated PDFs, then checks
 * everything it leaves behind: the merged outputs and the order of their page markers, the list
 * file written back with statuses, the settings file, the log, the JSON-lines report and the exit
 * status. The EndToEnd fixture supplies the temporary tree, the output folder `out`, the process
 * environment `env` and the helpers that write settings, make folders and run the program. The
 * raw-byte runner and the RawNames helpers cover folder names that are no valid text.
 * EndToEndSlowMerge swaps in a slow fake merge program, so a run can be interrupted while two
 * merges are under way and a third waits. The file-scope helpers poll /proc and pid files, so
 * tests wait on real process state rather than on fixed sleeps.
 */
#include "EndToEndFixture.h"
#include "support/RawNames.h"
#include "support/TestDirs.h"
#include "tolvax/PdfFactory.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// One parent holds a normal folder, a folder whose name has shell and glob characters, a folder
// with a single PDF and a folder with an unreadable PDF; the parent itself holds no PDF directly.
TEST_F(EndToEnd, UnattendedRunMergesEveryFolderAndReportsTheDamagedOne)
{
    WriteSettings();
    // Each pair is a file name and the page count written into it; because the counts differ
    // between files, a wrong merge order shows up in the markers.
    const std::vector<std::pair<QString, int>> alpha = {{"10.pdf", 1}, {"2.pdf", 2}, {"1.pdf", 3}};
    const std::vector<std::pair<QString, int>> odd = {{"b.PDF", 1}, {"a.pdf", 2}};
    const QString oddName = QStringLiteral("odd $ [x] *? name");
    MakeFolder(QStringLiteral("root/alpha"), alpha);
    MakeFolder(QStringLiteral("root/") + oddName, odd);
    MakeFolder(QStringLiteral("root/single"), {{"only.pdf", 1}});
    const QString damaged = MakeFolder(QStringLiteral("root/damaged"), {{"good.pdf", 1}});
    // The file begins with a PDF header but has no valid body, so the damaged folder's merge fails
    // even though good.pdf is sound.
    WriteAll(damaged + QStringLiteral("/bad.pdf"), "%PDF-1.4\nthis is not a PDF body\n");

    const Result result = Run({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"),
                               QStringLiteral("--start"), QStringLiteral("--quit-when-done")});
    // Exit status 1 means the run finished but a job failed; on a mismatch the program's error
    // output is printed.
    EXPECT_EQ(result.exitCode, 1) << result.errors.toStdString();

    // Natural order: 1.pdf, 2.pdf, 10.pdf; letter case ignored: a.pdf, b.PDF.
    const std::vector<std::pair<QString, int>> alphaSorted = {{"1.pdf", 3}, {"2.pdf", 2}, {"10.pdf", 1}};
    EXPECT_EQ(Markers(out + QStringLiteral("/alpha.pdf")), Expected(QStringLiteral("root/alpha"), alphaSorted));
    const std::vector<std::pair<QString, int>> oddSorted = {{"a.pdf", 2}, {"b.PDF", 1}};
    EXPECT_EQ(Markers(out + QLatin1Char('/') + oddName + QStringLiteral(".pdf")),
              Expected(QStringLiteral("root/") + oddName, oddSorted));
    // No damaged.pdf means the failed merge leaves no partial file; single.pdf is absent because a
    // folder with one PDF is reported, not merged.
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/damaged.pdf")));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/single.pdf")));
    // Hidden is included so leftover dot-files count too; only alpha.pdf and the odd-named output
    // may remain.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 2) << "stray files in the output folder";

    const QString log = QString::fromUtf8(ReadAll(Install("run.log")));
    // Each log record is framed as CRLF, a heading, CRLF, the text with a trailing space, then a
    // blank line; matching the whole frame catches records run together or cut short.
    for (const QString& line : {QStringLiteral("single 该目录仅有1个pdf文件 "), QStringLiteral("root 该目录没有pdf文件 "),
                                QStringLiteral("添加文件夹 执行完成 "), QStringLiteral("alpha 处理成功 "),
                                oddName + QStringLiteral(" 处理成功 "), QStringLiteral("damaged 处理失败 "),
                                QStringLiteral("合并已全部结束  ")})
        EXPECT_TRUE(log.contains(QStringLiteral("\r\n信息\r\n") + line + QStringLiteral("\r\n\r\n"))) << line.toStdString();
    // The settings are saved back with CRLF line ends, the section header first and the thread
    // count on the next line.
    EXPECT_TRUE(ReadAll(Install("config/Setting.ini")).startsWith("[VELLUMARK]\r\nMergeThreadCount=2\r\n"));
}

// List lines have the form name$folder$status with CRLF ends; an empty third field marks a job not
// yet run.
TEST_F(EndToEnd, ImportedListIsMergedAndWrittenBackWithResults)
{
    WriteSettings(2); // a pause before each job, counted down in the status line only
    const QString a = MakeFolder(QStringLiteral("jobs/a"), {{"x.pdf", 1}, {"y.pdf", 1}});
    const QString b = MakeFolder(QStringLiteral("jobs/b"), {{"x.pdf", 2}, {"y.pdf", 1}});
    const QString listFile = tree.path() + QStringLiteral("/jobs.list");
    WriteAll(listFile, ("a$" + a + "$\r\nb$" + b + "$\r\n").toUtf8());

    const Result result = Run({QStringLiteral("--import"), listFile, QStringLiteral("--start"), QStringLiteral("--quit-when-done")});
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    // Markers hold one entry per page: a has 1+1 pages and b has 2+1, giving 2 and 3.
    EXPECT_EQ(Markers(out + QStringLiteral("/a.pdf")).size(), 2u);
    EXPECT_EQ(Markers(out + QStringLiteral("/b.pdf")).size(), 3u);
    // The list is rewritten in place with each job's result in the third field, and the names,
    // folders and CRLF ends are kept byte for byte.
    EXPECT_EQ(ReadAll(listFile), ("a$" + a + "$处理成功\r\nb$" + b + "$处理成功\r\n").toUtf8());
    // The path of the imported list is remembered in the settings as LastList.
    EXPECT_TRUE(ReadAll(Install("config/Setting.ini")).contains(("LastList=" + listFile + "\r\n").toUtf8()));
    EXPECT_FALSE(ReadAll(Install("run.log")).contains("执行间隔")) << "the countdown is never logged";

    // The same list again: the outputs exist and overwriting is off.
    const Result again = Run({QStringLiteral("--import"), listFile, QStringLiteral("--start"), QStringLiteral("--quit-when-done")});
    EXPECT_EQ(again.exitCode, 0);
    // With the outputs already present, each job gets a different status instead of being merged
    // again, and the run still ends with 0.
    EXPECT_EQ(ReadAll(listFile), ("a$" + a + "$已经处理\r\nb$" + b + "$已经处理\r\n").toUtf8());
}

// A "$" in a folder's path: the list written at the end reads back with the
// same folders, so the next run merges each job from its own folder, never
// from the folder a shorter path names.
TEST_F(EndToEnd, FoldersWithDollarsInTheirPathsComeBackFromTheListUnchanged)
{
    WriteSettings();
    const std::vector<std::pair<QString, int>> innerFiles = {{"a.pdf", 1}, {"b.pdf", 1}};
    const std::vector<std::pair<QString, int>> pFiles = {{"a.pdf", 2}, {"b.pdf", 2}};
    // The inner folder lies below a folder named P$q, so its list line reads
    // inner$…/T/P$q/inner$…; cutting the path at its first "$" would give …/T/P, which is exactly
    // p.
    const QString inner = MakeFolder(QStringLiteral("T/P$q/inner"), innerFiles);
    const QString p = MakeFolder(QStringLiteral("T/P"), pFiles);
    const QString listFile = tree.path() + QStringLiteral("/jobs.list");
    WriteAll(listFile, ("P$" + p + "$\r\n").toUtf8());

    // Without --start, this run only imports the list, adds the folder and writes the list back
    // with both jobs waiting; the next run reads that written list.
    const Result added = Run({QStringLiteral("--import"), listFile, QStringLiteral("--add-folder"),
                              tree.path() + QStringLiteral("/T/P$q"), QStringLiteral("--quit-when-done")});
    ASSERT_EQ(added.exitCode, 0) << added.errors.toStdString();
    // This is an ASSERT because the second run depends on exactly this list.
    ASSERT_EQ(ReadAll(listFile), ("P$" + p + "$等待\r\ninner$" + inner + "$等待\r\n").toUtf8());

    const Result run = Run({QStringLiteral("--import"), listFile, QStringLiteral("--start"), QStringLiteral("--quit-when-done")});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The inner files have 1 page each and P's files 2 each, so merging one job from the other's
    // folder gives the wrong markers.
    EXPECT_EQ(Markers(out + QStringLiteral("/inner.pdf")), Expected(QStringLiteral("T/P$q/inner"), innerFiles));
    EXPECT_EQ(Markers(out + QStringLiteral("/P.pdf")), Expected(QStringLiteral("T/P"), pFiles));
    EXPECT_EQ(ReadAll(listFile), ("P$" + p + "$处理成功\r\ninner$" + inner + "$处理成功\r\n").toUtf8());
}

TEST_F(EndToEnd, UsageErrorsAndMissingInputsExitWithTwoBeforeAnythingRuns)
{
    // A PDF given as the list to import: refused, and left as it was.
    const QString pdfFolder = MakeFolder(QStringLiteral("docs"), {{"book.pdf", 3}});
    const QString pdf = pdfFolder + QStringLiteral("/book.pdf");
    const QByteArray pdfBytes = ReadAll(pdf);
    ASSERT_FALSE(pdfBytes.isEmpty());
    // Each case has its arguments, a text that must appear in the error output, and optional
    // variables added for that case only. --shard takes k/N with k from 1 to N, so 0/3, 4/3, a
    // trailing newline and a second --shard are all refused. For "auto", SLURM_ARRAY_TASK_ID=9
    // lies outside MIN 1 to MAX 8.
    struct Case {
        QStringList arguments;
        QString message;
        QList<std::pair<QString, QString>> environment = {};
    } cases[] = {
        {{QStringLiteral("--bogus")}, QStringLiteral("bogus")},
        {{QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/missing")}, QStringLiteral("no such folder")},
        {{QStringLiteral("--import"), tree.path() + QStringLiteral("/missing.list")}, QStringLiteral("no such list file")},
        {{QStringLiteral("--import"), pdf, QStringLiteral("--start"), QStringLiteral("--quit-when-done")},
         QStringLiteral("not a list file")},
        {{QStringLiteral("extra")}, QStringLiteral("unexpected argument")},
        {{QStringLiteral("--shard"), QStringLiteral("0/3")}, QStringLiteral("bad --shard")},
        {{QStringLiteral("--shard"), QStringLiteral("4/3")}, QStringLiteral("bad --shard")},
        {{QStringLiteral("--shard"), QStringLiteral("a/b")}, QStringLiteral("bad --shard")},
        {{QStringLiteral("--shard"), QStringLiteral("1/2\n")}, QStringLiteral("bad --shard")},
        {{QStringLiteral("--shard"), QStringLiteral("1/2"), QStringLiteral("--shard"), QStringLiteral("2/2")},
         QStringLiteral("--shard given more than once")},
        {{QStringLiteral("--shard=1/2"), QStringLiteral("--shard=1/2")}, QStringLiteral("--shard given more than once")},
        {{QStringLiteral("--shard"), QStringLiteral("auto")},
         QStringLiteral("bad --shard \"auto\": SLURM_ARRAY_TASK_ID=9 is outside"),
         {{QStringLiteral("SLURM_ARRAY_TASK_ID"), QStringLiteral("9")},
          {QStringLiteral("SLURM_ARRAY_TASK_MIN"), QStringLiteral("1")},
          {QStringLiteral("SLURM_ARRAY_TASK_MAX"), QStringLiteral("8")}}},
        {{QStringLiteral("--shard"), QStringLiteral("auto/4")}, QStringLiteral("JOB_COMPLETION_INDEX=\"x\""),
         {{QStringLiteral("JOB_COMPLETION_INDEX"), QStringLiteral("x")}}},
        {{QStringLiteral("--threads"), QStringLiteral("0")}, QStringLiteral("bad --threads \"0\"")},
        {{QStringLiteral("--threads"), QStringLiteral("101")}, QStringLiteral("bad --threads \"101\"")},
        {{QStringLiteral("--threads"), QStringLiteral("many")}, QStringLiteral("bad --threads \"many\"")},
        {{QStringLiteral("--headless"), QStringLiteral("--bogus")}, QStringLiteral("bogus")},
    };
    // env is saved so that one case's variables are dropped before the next case and after the
    // loop.
    const QProcessEnvironment plainEnv = env;
    for (const Case& c : cases) {
        env = plainEnv;
        for (const auto& [name, value] : c.environment)
            env.insert(name, value);
        const Result r = Run(c.arguments);
        // Status 2 in every case, even the one carrying --start, shows the check happens before
        // any run begins.
        EXPECT_EQ(r.exitCode, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(r.errors.contains(c.message)) << r.errors.toStdString();
    }
    env = plainEnv;
    // No run.log means no case got as far as running; the unchanged PDF bytes and the missing
    // LastList show that the refused import touched nothing.
    EXPECT_FALSE(QFile::exists(Install("run.log")));
    EXPECT_EQ(ReadAll(pdf), pdfBytes);
    EXPECT_FALSE(ReadAll(Install("config/Setting.ini")).contains("LastList=" + pdf.toUtf8()));
    const Result version = Run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
}

namespace {
// Columns a terminal gives the text: East Asian wide and full-width characters
// take two.
int TerminalColumns(const QString& line)
{
    int columns = 0;
    // Counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as two
    // narrow columns; for example, "用法：" is three wide units, 6 columns.
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
                          || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
                          || (u >= 0xFFE0 && u <= 0xFFE6);
        columns += wide ? 2 : 1;
    }
    return columns;
}
} // namespace

// --help speaks Chinese, Qt's own headings included, with or without a window,
// and every line fits an 80-column terminal; option names stay as they are.
TEST_F(EndToEnd, HelpIsChineseAndFitsTheTerminal)
{
    // Help is checked both with a window possible and with --headless; both must meet the same
    // rules.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--help")},
                                         QStringList{QStringLiteral("--headless"), QStringLiteral("--help")}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Result help = Run(arguments);
        EXPECT_EQ(help.exitCode, 0);
        // A trailing newline leaves an empty last element, which passes the width check.
        const QStringList lines = help.output.split('\n');
        ASSERT_GT(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("用法："))) << lines[0].toStdString();
        for (const char* chinese : {"选项：", "显示本帮助。", "--add-folder <DIR>", "--quit-when-done", "退出状态：", "文件（"})
            EXPECT_TRUE(help.output.contains(QString::fromUtf8(chinese))) << chinese;
        // Each of Qt's default English headings must have been replaced, not just added to.
        for (const char* english : {"Usage:", "Options:", "Show this help", "Files ("})
            EXPECT_FALSE(help.output.contains(QLatin1String(english))) << english;
        for (const QString& line : lines)
            EXPECT_LE(TerminalColumns(line), 79) << line.toStdString();
    }
}

// Folders named in GBK (no valid UTF-8), one found below a parent and one given
// on the command line as raw bytes: both merged, outputs named with the same bytes.
TEST_F(EndToEnd, FoldersWithUndecodableNamesAreMerged)
{
    using namespace RawNames;
    WriteSettings();
    // encodeName gives the temporary path as local 8-bit bytes, so raw folder names can be
    // appended to it as bytes.
    const QByteArray root = QFile::encodeName(tree.path());
    const ContentsRemover cleanup{root};
    const QByteArray parent = root + "/gbk";
    const QByteArray below = parent + '/' + kGbkZhongwen;
    const QByteArray direct = root + '/' + kGbkCeshi;
    ASSERT_EQ(mkdir(parent.constData(), 0755), 0);
    // The program finds `below` by scanning `parent`, while `direct` is named on the command line
    // itself.
    for (const QByteArray& folder : {below, direct}) {
        ASSERT_TRUE(MakeRawFolder(folder));
        for (const auto& [name, pages] : {std::pair{"1.pdf", 1}, std::pair{"2.pdf", 2}}) {
            PdfPlan plan;
            plan.pages = pages;
            // The marker is the file name, so each page's marker shows which file it came from.
            plan.marker = name;
            WritePdf((folder + '/' + name).toStdString(), plan);
        }
    }

    // The arguments are passed as bytes exactly as given, without going through QString.
    const int exitCode = RunWithRawArguments({"--add-folder", parent, "--add-folder", direct, "--start", "--quit-when-done"});

    EXPECT_EQ(exitCode, 0);
    for (const QByteArray& name : {kGbkZhongwen, kGbkCeshi}) {
        // The expected output name is the folder's raw name bytes plus ".pdf".
        const QByteArray output = QFile::encodeName(out) + '/' + name + ".pdf";
        ASSERT_TRUE(IsFile(output)) << name.toHex().constData();
        // Three markers, file name then page index: 1.pdf has one page, 2.pdf has two, and they
        // come in natural order.
        EXPECT_EQ(ReadPdf(output.toStdString()).markers, (std::vector<std::string>{"1.pdf-0", "2.pdf-0", "2.pdf-1"}));
    }
}

// A program kept in a folder whose name is no valid text still finds its merge
// program beside it (it used to report the merge program missing).
TEST_F(EndToEnd, ProgramInAFolderWithAnUndecodableNameMerges)
{
    using namespace RawNames;
    const QByteArray root = QFile::encodeName(tree.path());
    const ContentsRemover cleanup{root};
    // The program folder has a raw byte name, so both programs are copied with POSIX open and
    // write, which take the byte path directly.
    const QByteArray app = root + '/' + kGbkCeshi;
    ASSERT_EQ(mkdir(app.constData(), 0755), 0);
    for (const char* program : {"vellumark", "tolvax"}) {
        QFile source(QStringLiteral(VM_BIN_DIR "/") + program);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const int fd = ::open((app + '/' + program).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
        ASSERT_GE(fd, 0);
        // The whole file must go out in one write; a short write fails the test.
        ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(fd);
    }
    // Its folder's name cannot be used for its own files: they go to the XDG folders.
    const QString home = tree.path() + QStringLiteral("/home");
    // This path matches the XDG_CONFIG_HOME passed below, plus vellumark.
    WriteSettingsTo(home + QStringLiteral("/config/vellumark/Setting.ini"));
    MakeFolder(QStringLiteral("root/a"), {{"1.pdf", 1}, {"2.pdf", 2}});

    // The second argument is the program to start; the third adds environment variables.
    const int exitCode = RunWithRawArguments(
        {"--add-folder", QFile::encodeName(tree.path() + QStringLiteral("/root")), "--start", "--quit-when-done"},
        app + "/vellumark",
        {"XDG_CONFIG_HOME=" + QFile::encodeName(home + QStringLiteral("/config")),
         "XDG_STATE_HOME=" + QFile::encodeName(home + QStringLiteral("/state"))});

    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Markers(out + QStringLiteral("/a.pdf")), Expected(QStringLiteral("root/a"), {{"1.pdf", 1}, {"2.pdf", 2}}));
    // The log is read from XDG_STATE_HOME/vellumark, and it must not contain the text "Merge".
    EXPECT_FALSE(ReadAll(home + QStringLiteral("/state/vellumark/run.log")).contains("Merge"));
}

TEST_F(EndToEnd, ReadOnlyProgramFolderKeepsEveryFileInTheXdgFoldersAndWritesNothingBesideIt)
{
    // InstallReadOnly yields a home folder; the settings and state are expected at the XDG default
    // places below it.
    const QString home = InstallReadOnly();
    const QString config = home + QStringLiteral("/.config/vellumark/");
    const QString state = home + QStringLiteral("/.local/state/vellumark/");
    WriteSettingsTo(config + QStringLiteral("Setting.ini"));
    MakeFolder(QStringLiteral("root/a"), {{"1.pdf", 1}, {"2.pdf", 1}});
    const QString listFile = tree.path() + QStringLiteral("/run.list");
    // An empty list file, so the folder added on the command line becomes the list's only job.
    WriteAll(listFile, QByteArray());
    // The program folder's contents are captured before any run, for the comparison at the end.
    const QStringList before = InstallSnapshot();

    const Result help = Run({QStringLiteral("--help")});
    // --help names the settings file and the state folder the program will use.
    EXPECT_TRUE(help.output.contains(config + QStringLiteral("Setting.ini"))) << help.output.toStdString();
    EXPECT_TRUE(help.output.contains(state)) << help.output.toStdString();

    const Result result = Run({QStringLiteral("--import"), listFile, QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"),
                               QStringLiteral("--start"), QStringLiteral("--quit-when-done")});
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_EQ(Markers(out + QStringLiteral("/a.pdf")).size(), 2u);
    EXPECT_TRUE(ReadAll(config + QStringLiteral("Setting.ini")).contains(("LastList=" + listFile + "\r\n").toUtf8()));
    EXPECT_TRUE(ReadAll(state + QStringLiteral("run.log")).contains("a 处理成功 "));
    // The Data folder is created under the state folder, not beside the program.
    EXPECT_TRUE(QFileInfo(state + QStringLiteral("Data")).isDir());
    EXPECT_TRUE(ReadAll(listFile).startsWith("a$")) << "the list file is written where it was imported from";
    EXPECT_EQ(InstallSnapshot(), before) << "nothing is written beside a read-only program";
}

TEST_F(EndToEnd, SettingsLeftBesideTheProgramAreReadUntilTheXdgFileExists)
{
    WriteSettings(); // the old place: config/Setting.ini beside the program
    const QByteArray legacy = ReadAll(Install("config/Setting.ini"));
    // The program folder is made read-only only after the legacy settings file is in it.
    const QString home = InstallReadOnly();
    const QString xdgConfig = tree.path() + QStringLiteral("/xdg-config");
    // Later runs are given this env, so the settings must go to xdg-config/vellumark.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdgConfig);
    MakeFolder(QStringLiteral("root/b"), {{"1.pdf", 1}, {"2.pdf", 2}});

    const Result result = Run({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"), QStringLiteral("--start"),
                               QStringLiteral("--quit-when-done")});
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    // 1+2 pages give 3 markers in `out`, a folder only the legacy file names.
    EXPECT_EQ(Markers(out + QStringLiteral("/b.pdf")).size(), 3u) << "the output folder came from the old settings file";
    // The first settings written go to the XDG file, carrying SavePath over from the legacy file.
    EXPECT_TRUE(ReadAll(xdgConfig + QStringLiteral("/vellumark/Setting.ini")).contains(("SavePath=" + out + "\r\n").toUtf8()));
    EXPECT_EQ(ReadAll(Install("config/Setting.ini")), legacy) << "the old file is left as it was";
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/.config/vellumark"))) << "XDG_CONFIG_HOME is honoured";
}

TEST_F(EndToEnd, ShardsOfOneTreeTogetherMergeEveryJobExactlyOnce)
{
    constexpr int kParts = 3;
    QStringList jobs;
    // Ten jobs named job0 to job9; with single digits, their sorted order matches the order they
    // were made in.
    for (int i = 0; i < 10; ++i) {
        jobs << QStringLiteral("job%1").arg(i);
        MakeFolder(QStringLiteral("root/") + jobs.back(), {{"1.pdf", 1}, {"2.pdf", 1}});
    }
    // Each part writes into its own folder, so a job merged twice shows as two files.
    QStringList merged;
    const QString outBase = out;
    for (int part = 1; part <= kParts; ++part) {
        out = outBase + QStringLiteral("/part%1").arg(part);
        QDir().mkpath(out);
        // Settings are rewritten after `out` changes, so each part's settings name that part's own
        // folder.
        WriteSettings();
        const Result result = Run({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"), QStringLiteral("--shard"),
                                   QStringLiteral("%1/%2").arg(part).arg(kParts), QStringLiteral("--start"),
                                   QStringLiteral("--quit-when-done")});
        EXPECT_EQ(result.exitCode, 0) << "a part that holds no jobs is no failure either " << result.errors.toStdString();
        for (const QString& file : QDir(out).entryList(QDir::Files | QDir::Hidden))
            merged << file.chopped(4);
    }
    merged.sort();
    // After sorting, a job merged twice appears twice and a job never merged is missing, so either
    // one breaks the equality.
    EXPECT_EQ(merged, jobs);
}

TEST_F(EndToEnd, APartLeftWithoutJobsEndsWithZeroAndTheOtherPartMergesTheJob)
{
    WriteSettings();
    MakeFolder(QStringLiteral("root/only"), {{"1.pdf", 1}, {"2.pdf", 1}});
    int emptyParts = 0;
    for (const QString& part : {QStringLiteral("1/2"), QStringLiteral("2/2")}) {
        const Result result = Run({QStringLiteral("--add-folder"), tree.path() + QStringLiteral("/root"), QStringLiteral("--shard"), part,
                                   QStringLiteral("--start"), QStringLiteral("--quit-when-done")});
        EXPECT_EQ(result.exitCode, 0) << part.toStdString() << result.errors.toStdString();
        // The bool adds 0 or 1; exactly one of the two parts should say on its output that it
        // holds no jobs.
        emptyParts += result.output.contains(QStringLiteral("holds none of the jobs"));
    }
    EXPECT_EQ(emptyParts, 1);
    // Both parts share `out`, so the single job's output holds 1+1 pages, 2 markers.
    EXPECT_EQ(Markers(out + QStringLiteral("/only.pdf")).size(), 2u);
}

// Folders and list files named with bytes that are no valid text, given
// relative to the current folder or not clean, still name what they name.
TEST_F(EndToEnd, RelativeAndUncleanUndecodableNamesNameTheirFolderAndListFile)
{
    WriteSettings();
    const QByteArray root = QFile::encodeName(tree.path());
    const RawNames::ContentsRemover cleanup{root};
    const QByteArray gbk("\xc9\xe8"); // 设 in GBK
    const QByteArray folder = root + "/parent/" + gbk;
    ASSERT_EQ(mkdir((root + "/parent").constData(), 0755), 0);
    ASSERT_TRUE(RawNames::MakeRawFolder(folder));
    // sub also holds PDFs, so scanning the folder yields two jobs: the folder itself and sub.
    ASSERT_TRUE(RawNames::MakeRawFolder(folder + "/sub"));
    for (const QByteArray& dir : {folder, folder + "/sub"})
        for (const auto& [name, pages] : {std::pair{"1.pdf", 1}, std::pair{"2.pdf", 1}}) {
            PdfPlan plan;
            plan.pages = pages;
            plan.marker = name;
            WritePdf((dir + '/' + name).toStdString(), plan);
        }
    const QByteArray outBytes = QFile::encodeName(out);
    // Each case gives a working folder, the --add-folder argument, and the output names expected.
    // "gbk/sub/.." from parent resolves to the folder itself, giving both outputs, and "." from
    // inside the folder names the output after the folder's own name.
    const struct {
        QByteArray cwd;
        QByteArray folder;
        QList<QByteArray> outputs;
    } cases[] = {
        {root + "/parent", gbk, {gbk, "sub"}},
        {root + "/parent", "./" + gbk, {gbk, "sub"}},
        {root + "/parent", gbk + "/", {gbk, "sub"}},
        {root + "/parent", gbk + "/sub/..", {gbk, "sub"}},
        {root, "parent/" + gbk + "/sub", {"sub"}},
        {folder, ".", {gbk, "sub"}},
        {folder, "sub", {"sub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.cwd.toHex() + " " + c.folder.toHex()).constData());
        // {} leaves the program and the extra environment as they are; the last argument is the
        // working folder.
        const int exitCode = RunWithRawArguments({"--add-folder", c.folder, "--start", "--quit-when-done"}, {}, {}, c.cwd);
        EXPECT_EQ(exitCode, 0);
        for (const QByteArray& name : c.outputs) {
            const QByteArray output = outBytes + '/' + name + ".pdf";
            EXPECT_TRUE(RawNames::IsFile(output)) << name.toHex().constData();
            // Outputs are removed after each case, so the next case's checks see only its own
            // files.
            unlink(output.constData());
        }
    }

    // A list file in that folder, given by a relative name, is read, run and
    // written back (it was "no such list file", exit status 2).
    const QByteArray listFile = folder + "/jobs.list";
    // The same list file is named from inside its folder and from the parent through "./".
    for (const auto& [cwd, list] : {std::pair{folder, QByteArray("jobs.list")}, std::pair{root + "/parent", gbk + "/./jobs.list"}}) {
        SCOPED_TRACE(list.toHex().constData());
        // The list is rewritten before each run with sub waiting and its absolute raw path.
        ASSERT_TRUE(RawNames::WriteFilesAt(AT_FDCWD, {listFile.constData()},
                                           "sub$" + folder + "/sub$" + QByteArray("等待") + "\r\n"));
        EXPECT_EQ(RunWithRawArguments({"--import", list, "--start", "--quit-when-done"}, {}, {}, cwd), 0);
        const QByteArray output = outBytes + "/sub.pdf";
        EXPECT_TRUE(RawNames::IsFile(output));
        unlink(output.constData());
        QByteArray written;
        ASSERT_TRUE(RawNames::ReadFileAt(listFile, written));
        // The status is updated in place, and the raw path bytes come back unchanged.
        EXPECT_EQ(written, "sub$" + folder + "/sub$" + QByteArray("处理成功") + "\r\n");
    }
    // A relative list name that names nothing still ends with status 2.
    EXPECT_EQ(RunWithRawArguments({"--import", gbk + "/missing.list", "--quit-when-done"}, {}, {}, root + "/parent"), 2);
}

namespace {
// True while the process runs (a zombie has ended).
bool IsRunning(pid_t pid)
{
    // A process that has been reaped has no stat file, so an open failure counts as not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // The stat text is "pid (name) state …" and the name may contain ')', so the last ')' is used
    // and the state letter sits two places after it. For "123 (prog) S", ')' is at 9 and text[11]
    // is 'S'.
    return close >= 0 && text.size() > close + 2 && text[close + 2] != 'Z';
}

// Waits for `done` to hold, checking every 20 ms; false after `limitMs`, a
// bound only for a program that never gets there.
template <typename Condition>
bool WaitFor(Condition done, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms until `done` holds or more than limitMs has passed since the start.
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        usleep(20000);
    }
    return true;
}

pid_t PidIn(const QString& file)
{
    // Empty or non-numeric text becomes 0 through toInt, so a pid file not yet written reads as
    // "not started".
    return static_cast<pid_t>(QString::fromUtf8(ReadAll(file)).trimmed().toInt());
}
} // namespace

// A merge program that writes a partial output at once and then takes its time,
// in place of the real one; two folders merge at once, a third waits.
class EndToEndSlowMerge : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        // QFile::copy does not replace an existing file, so the installed merge program is removed
        // first.
        QFile::remove(Install("tolvax"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VM_BIN_DIR "/fake_tolvax"), Install("tolvax")));
        // The owner execute bit is added so the copy can be started as the merge program.
        QFile::setPermissions(Install("tolvax"), QFile::permissions(Install("tolvax")) | QFile::ExeOwner);
        // A delay of 600000 ms is ten minutes, far beyond the 60-second waits, so these merges end
        // only when stopped.
        ASSERT_TRUE(WriteAll(Install("fake.conf"), "partial=1\ndelay_ms=600000\n"));
        WriteSettings();
        for (const char* name : {"a", "b", "c"})
            folders << MakeFolder(QStringLiteral("jobs/") + name, {{"1.pdf", 1}, {"2.pdf", 1}});
        listFile = tree.path() + QStringLiteral("/jobs.list");
        // The list starts with all three jobs waiting.
        ASSERT_TRUE(WriteAll(listFile, ListText(QStringLiteral("等待"))));
    }

    // Builds the list text for a, b and c in the list file's format, naming each job after its
    // folder's last component.
    QByteArray ListText(const QString& status) const
    {
        QString text;
        for (const QString& folder : folders)
            text += QFileInfo(folder).fileName() + QLatin1Char('$') + folder + QLatin1Char('$') + status + QStringLiteral("\r\n");
        return text.toUtf8();
    }

    // Starts the program on the list and returns once both merges have begun
    // and written their partial outputs.
    // Headless: without a display and its variable.
    bool StartRun(QProcess& process, bool headless = false, const QStringList& more = {})
    {
        // The environment is copied so the headless removals don't change the fixture's env.
        QProcessEnvironment runEnv = env;
        QStringList arguments{QStringLiteral("--import"), listFile, QStringLiteral("--start"), QStringLiteral("--quit-when-done")};
        arguments += more;
        if (headless) {
            // With these variables removed, there is no display for a window.
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                runEnv.remove(QString::fromLatin1(name));
            arguments.prepend(QStringLiteral("--headless"));
        }
        process.setProcessEnvironment(runEnv);
        process.start(Install("vellumark"), arguments);
        if (!process.waitForStarted())
            return false;
        // True only once a.pdf and b.pdf exist and both pid files hold a pid; c's folder is not
        // checked because its job waits. False after the 60-second limit.
        return WaitFor([&] {
            return QFile::exists(out + QStringLiteral("/a.pdf")) && QFile::exists(out + QStringLiteral("/b.pdf"))
                   && PidIn(folders[0] + QStringLiteral("/fake.pid")) > 0 && PidIn(folders[1] + QStringLiteral("/fake.pid")) > 0;
        });
    }

    // Holds a, b and c in order; folders[2] is the job left waiting.
    QStringList folders;
    QString listFile;
};

// A scheduler's time limit, Ctrl+C or a closed terminal closes the program as
// its close does: merges stopped, partial outputs removed, list, settings and
// log written, exit status 128 + the signal.
TEST_F(EndToEndSlowMerge, CloseSignalsStopTheRunAndCloseTheProgramCleanly)
{
    const struct {
        int sig;
        bool headless;
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}, {SIGINT, true}};
    // Five cases; SIGHUP is sent only to the windowed program.
    for (const auto [sig, headless] : cases) {
        SCOPED_TRACE(sig);
        SCOPED_TRACE(headless ? "headless" : "window");
        // Each case resets the log, the settings and the list.
        QFile::remove(Install("run.log"));
        WriteSettings();
        ASSERT_TRUE(WriteAll(listFile, ListText(QStringLiteral("等待"))));
        // Old pid files are removed so StartRun waits for this case's merges, not those of the
        // previous case.
        for (const QString& folder : folders)
            QFile::remove(folder + QStringLiteral("/fake.pid"));

        const QString report = tree.path() + QStringLiteral("/report.jsonl");
        QFile::remove(report);
        QProcess process;
        ASSERT_TRUE(StartRun(process, headless, {QStringLiteral("--report"), report}));
        // Both pids are above 0 here, since StartRun returned true only then.
        const pid_t merges[] = {PidIn(folders[0] + QStringLiteral("/fake.pid")), PidIn(folders[1] + QStringLiteral("/fake.pid"))};
        // The signal goes to the program alone; the merge programs get nothing from the test.
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), sig), 0);
        ASSERT_TRUE(process.waitForFinished(60000));

        // NormalExit shows the program caught the signal and exited by itself rather than being
        // killed by it.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the signal killed the program";
        // For example, SIGTERM (15) gives 143, SIGINT (2) gives 130 and SIGHUP (1) gives 129 on
        // Linux.
        EXPECT_EQ(process.exitCode(), 128 + sig);
        for (const pid_t merge : merges)
            EXPECT_TRUE(WaitFor([merge] { return !IsRunning(merge); })) << "merge program left running";
        EXPECT_FALSE(QFile::exists(out + QStringLiteral("/a.pdf"))) << "partial output left";
        EXPECT_FALSE(QFile::exists(out + QStringLiteral("/b.pdf"))) << "partial output left";
        EXPECT_FALSE(QFile::exists(out + QStringLiteral("/c.pdf")));
        // No pid file in c's folder means its merge program was never started.
        EXPECT_FALSE(QFile::exists(folders[2] + QStringLiteral("/fake.pid"))) << "the waiting job never started";

        const QByteArray list = ReadAll(listFile);
        EXPECT_NE(list, ListText(QStringLiteral("等待"))) << "the list file was not written at close";
        // c's line keeps its waiting status at the end of the rewritten list.
        EXPECT_TRUE(list.endsWith(("c$" + folders[2] + "$等待\r\n").toUtf8())) << list.constData();
        EXPECT_TRUE(ReadAll(Install("config/Setting.ini")).contains(("LastList=" + listFile + "\r\n").toUtf8()));
        const QString log = QString::fromUtf8(ReadAll(Install("run.log")));
        EXPECT_TRUE(log.contains(QStringLiteral("导入"))) << log.toStdString();
        // A log ending with a blank line shows the last record was written whole.
        EXPECT_TRUE(log.endsWith(QStringLiteral("\r\n\r\n"))) << "the last record is whole";
        // The two stopped jobs, then the summary with the status the program left with.
        const QByteArray records = ReadAll(report);
        // Exactly two stopped records, one each for a and b.
        EXPECT_EQ(records.count("\"result\":\"stopped\""), 2) << records.constData();
        // The summary is the last non-empty line of the report.
        const QByteArray summary = records.trimmed().split('\n').last();
        EXPECT_TRUE(summary.contains("\"type\":\"summary\"")) << records.constData();
        EXPECT_TRUE(summary.contains("\"exit_status\":" + QByteArray::number(128 + sig))) << summary.constData();
    }
}

// A program killed outright leaves no merge program behind: the merge program
// ends with its parent.
TEST_F(EndToEndSlowMerge, MergeProgramsEndWhenTheProgramIsKilled)
{
    QProcess process;
    // Both merges are running and have written partial outputs before the kill.
    ASSERT_TRUE(StartRun(process));
    const pid_t merges[] = {PidIn(folders[0] + QStringLiteral("/fake.pid")), PidIn(folders[1] + QStringLiteral("/fake.pid"))};
    process.kill(); // SIGKILL: no close at all
    ASSERT_TRUE(process.waitForFinished(60000));
    // Each merge program must end within WaitFor's limit; a zombie already counts as ended.
    for (const pid_t merge : merges)
        EXPECT_TRUE(WaitFor([merge] { return !IsRunning(merge); })) << "merge program " << merge << " outlived its parent";
}
