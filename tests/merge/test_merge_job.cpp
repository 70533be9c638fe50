#include "MergeTestKit.h"

#include "merge/MergeFailureText.h"
#include "merge/MergeTiming.h"
#include "merge/OutputPathGuard.h"
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <optional>

using namespace MergeTestKit;
using namespace std::chrono_literals;

namespace {
struct JobOutcome {
    std::optional<int> rc; // empty when the stop signal came out
    QString outputPath;
    Clock::Duration took{}; // on the world's clock
};

JobOutcome RunJob(World& w, JobId id, const QString& name, const QString& folder, const ThreadFlagWord& flags,
                  int override = 0, AfterJob after = AfterJob::Return, bool showProgress = true)
{
    JobOutcome out;
    RunOnWorker([&] {
        const Clock::Time start = w.clock.Now();
        try {
            out.rc = RunMergeJob(w, id, name, folder, flags, out.outputPath, override, after, showProgress);
        } catch (const MergeStopSignal&) {
        }
        out.took = w.clock.Now() - start;
    });
    return out;
}

QStringList ExpectedCount(int from)
{
    QStringList texts;
    for (int n = from; n <= 100; ++n)
        texts << JobStatus::Progress(n);
    return texts;
}

// Starts MergeJob on a thread of its own; the test steers it while pumping.
class AsyncJob {
public:
    AsyncJob(World& w, JobId id, const QString& name, const QString& folder, int override = 0,
             bool showProgress = true)
        : m_thread([&w, this, id, name, folder, override, showProgress] {
              try {
                  m_rc = RunMergeJob(w, id, name, folder, m_flags, m_output, override, AfterJob::Return, showProgress);
              } catch (const MergeStopSignal&) {
                  m_stopped = true;
              }
              m_done = true;
          })
    {
    }
    ~AsyncJob()
    {
        m_flags.fetch_or(THREAD_STOP);
        WaitDone();
        m_thread.join();
    }
    void Stop() { m_flags.fetch_or(THREAD_STOP); }
    void WaitDone() { WaitFor([this] { return m_done.load(); }); }
    bool Done() const { return m_done; }
    bool Stopped() const { return m_stopped; }
    int Rc() const { return m_rc; }

private:
    ThreadFlagWord m_flags{THREAD_RUNNING};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_stopped{false};
    int m_rc = -999;
    QString m_output;
    std::thread m_thread;
};

// One step of the count while the tool runs: a 100 ms pause, then a 100 ms wait.
constexpr Clock::Duration kRunningStep = MergeTiming::kProgressSleep + MergeTiming::kToolWait;

// With the clock held and the job's worker the only sleeper: moves the clock
// from one progress step to the next until the job shows 完成:`value`%.
void StepUntilProgress(World& w, JobId id, int value)
{
    w.WaitForSleepers(1);
    if (w.StatusOf(id) == JobStatus::Taken()) {
        w.clock.Advance(MergeTiming::kToolWait);
        w.WaitForSleepers(1);
    }
    while (w.StatusOf(id) != JobStatus::Progress(value)) {
        w.clock.Advance(kRunningStep);
        w.WaitForSleepers(1);
    }
}
} // namespace

TEST(MergeOutputPath, AlwaysInsertsTheSeparator)
{
    EXPECT_EQ(MergeOutputPath("/out", "Docs"), "/out/Docs.pdf");
    EXPECT_EQ(MergeOutputPath("/out/", "Docs"), "/out//Docs.pdf");
    EXPECT_EQ(MergeOutputPath("/a/Docs", "Docs"), "/a/Docs/Docs.pdf");
    EXPECT_EQ(MergeToolArguments("/in/2014", "/out/2014.pdf"),
              QStringList({"-merge", "/in/2014/*.pdf", "-o", "/out/2014.pdf"}));
}

TEST(MergeOutputPath, OnlyPlainNamesAreSafe)
{
    const struct {
        const char* name;
        bool safe;
    } cases[] = {{"Docs", true},      {"2014 年报", true}, {".hidden", true}, {"a..b", true},
                 {"", false},         {".", false},        {"..", false},     {"../evil", false},
                 {"a/b", false},      {"/abs", false},     {"x/", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeJobName(QString::fromUtf8(c.name)), c.safe) << c.name;
    EXPECT_FALSE(IsSafeJobName(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")));
}

TEST(MergeJob, ToolEndingAtOnceShowsTheWholeCountAndSucceeds)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    w.setting.SaveToType = 1;
    const QString folder = w.MakeFolder("A/Docs", 3);
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};

    const JobOutcome out = RunJob(w, id, "Docs", folder, flags);

    ASSERT_EQ(out.rc, int(MergeResult::Ok));
    EXPECT_EQ(out.outputPath, folder + "/Docs.pdf");
    QStringList expected{JobStatus::Taken()};
    expected << ExpectedCount(0) << JobStatus::Writing() << JobStatus::Written();
    EXPECT_EQ(w.History(id), expected);
    // 101 counts of 10 ms, then one second of "生成PDF", to about a step of the count.
    EXPECT_GE(out.took, 100 * MergeTiming::kFastCountStep + MergeTiming::kWritingPause);
    EXPECT_LE(out.took, 110 * MergeTiming::kFastCountStep + MergeTiming::kWritingPause);
    // The tool saw the folder's pattern: it lists the three inputs.
    const QByteArray merged = ReadAll(out.outputPath);
    EXPECT_TRUE(merged.contains("p0.pdf") && merged.contains("p2.pdf") && merged.contains("END")) << merged.constData();
    EXPECT_EQ(ToolRuns(folder), 1);
    EXPECT_TRUE(w.StatusTexts().isEmpty()); // success is reported by the worker
}

TEST(MergeJob, SlowToolCountsWithTimeThenFinishesTheCountFast)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString folder = w.MakeFolder("Slow", 2, kGated);
    const JobId id = w.AddJob("Slow", folder, JobState::Taken());
    w.clock.Hold();
    AsyncJob job(w, id, "Slow", folder);

    // Five steps of 200 ms while the tool runs, the first after 100 ms ...
    StepUntilProgress(w, id, 4);
    EXPECT_EQ(w.TimeOf(id, JobStatus::Progress(0)), 100);
    EXPECT_EQ(w.TimeOf(id, JobStatus::Progress(4)), 900);
    // ... and no more while the clock stands, however long the tool runs.
    EXPECT_FALSE(job.Done());
    EXPECT_EQ(w.StatusOf(id), JobStatus::Progress(4));

    // Its end is seen at once, not at the next step; the rest of the count
    // follows at 10 ms a value, then one second of "生成PDF".
    ReleaseTool(folder);
    WaitFor([&] { return w.StatusOf(id) == JobStatus::Progress(5); });
    w.clock.RunFreely();
    job.WaitDone();

    ASSERT_EQ(job.Rc(), int(MergeResult::Ok));
    QStringList expected{JobStatus::Taken()};
    expected << ExpectedCount(0) << JobStatus::Writing() << JobStatus::Written();
    EXPECT_EQ(w.History(id), expected);
    EXPECT_EQ(w.TimeOf(id, JobStatus::Progress(5)), 900);
    EXPECT_LT(w.TimeOf(id, JobStatus::Progress(100)) - w.TimeOf(id, JobStatus::Progress(5)), 1000);
    EXPECT_GE(w.TimeOf(id, JobStatus::Written()) - w.TimeOf(id, JobStatus::Writing()), 1000);
    EXPECT_TRUE(QFileInfo::exists(w.OutDir() + "/Slow.pdf"));
}

TEST(MergeJob, ToolRunningPastTheCountGoesFromWritingStraightToWritten)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString folder = w.MakeFolder("Long", 2, kGated);
    const JobId id = w.AddJob("Long", folder, JobState::Taken());
    w.clock.Hold();
    AsyncJob job(w, id, "Long", folder);

    StepUntilProgress(w, id, 100);
    EXPECT_EQ(w.TimeOf(id, JobStatus::Progress(100)), 100 + 100 * 200); // about 20 s of counting
    w.clock.Advance(kRunningStep);
    w.WaitForSleepers(1);
    EXPECT_EQ(w.StatusOf(id), JobStatus::Writing()) << "while the tool still runs";
    w.clock.Advance(10 * kRunningStep);
    w.WaitForSleepers(1);
    const qint64 toolEnd = w.clock.Elapsed() / 1ms;
    ReleaseTool(folder);
    w.clock.RunFreely();
    job.WaitDone();

    ASSERT_EQ(job.Rc(), int(MergeResult::Ok));
    QStringList expected{JobStatus::Taken()};
    expected << ExpectedCount(0) << JobStatus::Writing() << JobStatus::Written();
    EXPECT_EQ(w.History(id), expected);
    // "生成PDF" stayed until the tool ended, and no pause came after it.
    EXPECT_EQ(w.TimeOf(id, JobStatus::Written()), toolEnd);
}

TEST(MergeJob, WithoutADisplayTheJobEndsWithItsToolAndShowsNoCount)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    w.clock.Hold(); // no time passes unless the test moves the clock
    const QString quick = w.MakeFolder("Quick", 2);
    const JobId quickId = w.AddJob("Quick", quick, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};

    const JobOutcome out = RunJob(w, quickId, "Quick", quick, flags, 0, AfterJob::Return, false);

    ASSERT_EQ(out.rc, int(MergeResult::Ok));
    EXPECT_EQ(out.took, Clock::Duration::zero()) << "no count and no pause after the tool";
    EXPECT_EQ(w.History(quickId), (QStringList{JobStatus::Taken(), JobStatus::Written()}));

    // A tool that runs long is waited for without a status of its own, and
    // its end ends the job at once.
    const QString slow = w.MakeFolder("Slow", 2, kGated);
    const JobId slowId = w.AddJob("Slow", slow, JobState::Taken());
    AsyncJob job(w, slowId, "Slow", slow, 0, false);
    WaitFor([&] { return ToolStarted(slow); });
    w.WaitForSleepers(1);
    for (int step = 0; step < 50; ++step) {
        w.clock.Advance(kRunningStep);
        w.WaitForSleepers(1);
    }
    EXPECT_EQ(w.StatusOf(slowId), JobStatus::Taken());
    const Clock::Duration toolEnd = w.clock.Elapsed();
    ReleaseTool(slow);
    job.WaitDone();
    ASSERT_EQ(job.Rc(), int(MergeResult::Ok));
    EXPECT_EQ(w.History(slowId), (QStringList{JobStatus::Taken(), JobStatus::Written()}));
    EXPECT_EQ(w.TimeOf(slowId, JobStatus::Written()), toolEnd / 1ms);
}

TEST(MergeJob, ExistingOutputWithoutOverrideIsLeftAndTheToolNotStarted)
{
    for (const bool asFolder : {false, true}) {
        World w;
        ASSERT_TRUE(w.InstallTool());
        const QString folder = w.MakeFolder("Docs");
        const QString output = w.OutDir() + "/Docs.pdf";
        ASSERT_TRUE(asFolder ? QDir().mkpath(output) : WriteAll(output, "old"));
        const JobId id = w.AddJob("Docs", folder, JobState::Taken());
        ThreadFlagWord flags{THREAD_RUNNING};

        const JobOutcome out = RunJob(w, id, "Docs", folder, flags, /*override*/ 0, AfterJob::Report);

        EXPECT_EQ(out.rc, int(MergeResult::Exists)) << asFolder;
        EXPECT_EQ(w.History(id), (QStringList{JobStatus::Taken(), JobStatus::OutputExists(), JobStatus::AlreadyDone()}));
        EXPECT_EQ(w.OutputOf(id), output);
        EXPECT_EQ(ToolRuns(folder), 0);
        EXPECT_TRUE(QFileInfo::exists(output));
        EXPECT_EQ(w.LogTexts(), (QStringList{"Docs " + output + " 已经存在", "Docs 已经处理 "}));
    }
}

TEST(MergeJob, OverrideReplacesTheOldOutputWithoutMergingItIntoItself)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    w.setting.SaveToType = 1;
    const QString folder = w.MakeFolder("A/Docs", 2);
    ASSERT_TRUE(WriteAll(folder + "/Docs.pdf", "old merged result"));
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};

    const JobOutcome out = RunJob(w, id, "Docs", folder, flags, /*override*/ 1);

    ASSERT_EQ(out.rc, int(MergeResult::Ok));
    const QByteArray merged = ReadAll(folder + "/Docs.pdf");
    EXPECT_TRUE(merged.startsWith("FAKE-MERGE"));
    EXPECT_FALSE(merged.contains("Docs.pdf")) << "the old result was merged into itself";
}

// With override on, the previous output stays until a new one replaces it: a
// run that writes nothing keeps it and still fails, and a folder at the output
// path is never taken for a merged file.
TEST(MergeJob, OverrideSucceedsOnlyByANewRegularFile)
{
    const struct {
        const char* what;
        bool oldIsFolder;
        const char* conf;
        int rc;
        const char* oldContentAfter; // nullptr: replaced by the merge
    } cases[] = {
        {"tool writes nothing", false, "write=0\n", int(MergeResult::NoOutput), "old good output"},
        {"tool writes nothing, fails", false, "write=0\nexit=1\n", int(MergeResult::NoOutput), "old good output"},
        {"tool replaces it", false, "", int(MergeResult::Ok), nullptr},
        {"folder at the output path", true, "", int(MergeResult::NoOutput), nullptr},
    };
    for (const auto& c : cases) {
        World w;
        ASSERT_TRUE(w.InstallTool());
        const QString folder = w.MakeFolder("Docs", 2, c.conf);
        const QString output = w.OutDir() + "/Docs.pdf";
        if (c.oldIsFolder) {
            ASSERT_TRUE(QDir().mkpath(output));
        } else {
            ASSERT_TRUE(WriteAll(output, "old good output"));
        }
        const JobId id = w.AddJob("Docs", folder, JobState::Taken());
        ThreadFlagWord flags{THREAD_RUNNING};

        const JobOutcome out = RunJob(w, id, "Docs", folder, flags, /*override*/ 1, AfterJob::Report);

        EXPECT_EQ(out.rc, c.rc) << c.what;
        EXPECT_EQ(ToolRuns(folder), 1) << c.what;
        if (c.oldIsFolder) {
            EXPECT_TRUE(QFileInfo(output).isDir()) << c.what;
        } else if (c.oldContentAfter) {
            EXPECT_EQ(ReadAll(output), QByteArray(c.oldContentAfter)) << c.what;
        } else {
            EXPECT_TRUE(ReadAll(output).startsWith("FAKE-MERGE")) << c.what;
        }
        if (c.rc == int(MergeResult::NoOutput)) {
            EXPECT_EQ(w.History(id).mid(w.History(id).size() - 2),
                      (QStringList{JobStatus::UnknownError(), JobStatus::Failed()}))
                << c.what;
        }
    }
}

TEST(MergeJob, FailuresAreJudgedByTheOutputAlone)
{
    const struct {
        const char* conf;
        bool installTool;
        int rc;
        const char* transient;
        const char* logLine;
        const char* reason = "";
    } cases[] = {
        {"write=0\nexit=0\n", true, int(MergeResult::NoOutput), "未知错误", "Docs 未知错误 "},
        // The tool's own reason goes into the record and beside the row.
        {"write=0\nexit=1\nstderr=tolvax: warning: p0.pdf: odd\\ntolvax: error: p1.pdf: not a PDF\\n\n", true,
         int(MergeResult::NoOutput), "未知错误", "Docs 未知错误 tolvax: error: p1.pdf: not a PDF",
         "tolvax: error: p1.pdf: not a PDF"},
        // A failure line's code is said in Chinese with the file's name; the
        // row keeps the tool's own words on a second line.
        {"write=0\nexit=1\nstderr=tolvax: error: /d/p1.pdf: is not a PDF file\\ntolvax: failed: not-pdf /d/p1.pdf is not a PDF file\\n\n",
         true, int(MergeResult::NoOutput), "未知错误", "Docs 未知错误 p1.pdf 不是PDF文件",
         "p1.pdf 不是PDF文件\n/d/p1.pdf: is not a PDF file"},
        {"write=0\nexit=1\nstderr=tolvax: failed: encrypted /d/a%20b.pdf needs a password to open\\n\n", true,
         int(MergeResult::NoOutput), "未知错误", "Docs 未知错误 a b.pdf 已加密，需要密码",
         "a b.pdf 已加密，需要密码\n/d/a b.pdf: needs a password to open"},
        // What a tool that succeeds says is no reason.
        {"write=1\nexit=0\nstderr=tolvax: warning: p0.pdf: odd\n", true, int(MergeResult::Ok), nullptr, nullptr},
        {"write=1\nexit=3\n", true, int(MergeResult::Ok), nullptr, nullptr},
        {"", false, int(MergeResult::ToolMissing), "Merge丢失", "Docs Merge组件丢失 "},
    };
    for (const auto& c : cases) {
        World w;
        if (c.installTool) {
            ASSERT_TRUE(w.InstallTool());
        }
        const QString folder = w.MakeFolder("Docs", 2, c.conf);
        const JobId id = w.AddJob("Docs", folder, JobState::Taken());
        ThreadFlagWord flags{THREAD_RUNNING};

        const JobOutcome out = RunJob(w, id, "Docs", folder, flags, /*override*/ 0, AfterJob::Report);

        EXPECT_EQ(out.rc, c.rc) << c.conf;
        const QStringList history = w.History(id);
        if (c.transient) {
            EXPECT_EQ(history.mid(history.size() - 2), (QStringList{QString::fromUtf8(c.transient), JobStatus::Failed()}));
            EXPECT_EQ(w.LogTexts(), (QStringList{QString::fromUtf8(c.logLine), "Docs 处理失败 "}));
        } else {
            EXPECT_EQ(history.mid(history.size() - 2), (QStringList{JobStatus::Written(), JobStatus::Succeeded()}));
            EXPECT_EQ(w.LogTexts(), QStringList{"Docs 处理成功 "});
        }
        EXPECT_EQ(w.jobs.Store().JobReason(id), QString::fromUtf8(c.reason)) << c.conf;
    }
}

// Each code of the failure line has its own words; the file is named by its
// name alone, and only where the line's file is one the user gave or gets.
TEST(MergeFailureText, SaysEachCodeInChineseWithTheFileName)
{
    const struct {
        const char* code;
        const char* file;
        const char* text;
    } cases[] = {
        {"usage", "", "合并程序的参数有误"},
        {"no-input", "/d/Docs/*.pdf", "目录中没有可合并的PDF文件"},
        {"not-a-file", "/d/Docs/x.pdf", "x.pdf 不是普通文件"},
        {"unreadable", "/d/Docs/x.pdf", "x.pdf 无法读取"},
        {"not-pdf", "/d/Docs/x.pdf", "x.pdf 不是PDF文件"},
        {"encrypted", "/d/Docs/x.pdf", "x.pdf 已加密，需要密码"},
        {"damaged", "/d/Docs/x.pdf", "x.pdf 已损坏"},
        {"output-unwritable", "/out/Docs.pdf", "Docs.pdf 无法创建"},
        {"write-failed", "/out/Docs.pdf", "Docs.pdf 写入失败"},
        {"disk-full", "/out/Docs.pdf", "Docs.pdf 写入失败，磁盘已满"},
        {"check-failed", "/out/Docs.pdf", "Docs.pdf 合并后校验未通过"},
        {"some-new-code", "/d/Docs/x.pdf", "x.pdf 无法合并"},
        {"some-new-code", "", "无法合并"},
        {"damaged", "", "已损坏"},
        {"damaged", "/d/Docs/a\nb.pdf", "a↵b.pdf 已损坏"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MergeFailureText(QString::fromUtf8(c.code), QString::fromUtf8(c.file)), QString::fromUtf8(c.text))
            << c.code << " " << c.file;
}

TEST(MergeOutcome, OnlyOutsideReasonsMayBeHelpedByARetry)
{
    const struct {
        MergeResult result;
        const char* code;
        bool outside;
    } cases[] = {
        {MergeResult::ToolMissing, "", true},
        {MergeResult::NoOutput, "output-unwritable", true},
        {MergeResult::NoOutput, "write-failed", true},
        {MergeResult::NoOutput, "damaged", false},
        {MergeResult::NoOutput, "not-pdf", false},
        {MergeResult::NoOutput, "encrypted", false},
        {MergeResult::NoOutput, "", false}, // no failure line: the tool failed on what it was given
        {MergeResult::UnsafeOutput, "", false},
        {MergeResult::Ok, "", false},
        {MergeResult::Exists, "", false},
    };
    for (const auto& c : cases) {
        MergeOutcome outcome;
        outcome.result = c.result;
        outcome.failureCode = QString::fromLatin1(c.code);
        EXPECT_EQ(IsOutsideFailure(outcome), c.outside) << int(c.result) << " " << c.code;
    }
}

TEST(MergeToolReason, KeepsOneCleanBoundedLine)
{
    const QString escapedFF = QString(QChar(0xDCFF));
    const struct {
        QByteArray errorOutput;
        QString reason;
    } cases[] = {
        {"", ""},
        {"\n\r\n  \n", ""},
        {"tolvax: error: a.pdf: bad\n", "tolvax: error: a.pdf: bad"},
        {"first\nsecond\n", "first"},
        {"\n\nlate first\n", "late first"},
        {"tolvax: warning: a.pdf: odd\ntolvax: error: b.pdf: bad\ntolvax: error: out: 1 input\n",
         "tolvax: error: b.pdf: bad"},
        {"tolvax: error: a\r.pdf: b\tad\x1b[31m\x07\x7f\r\n", "tolvax: error: a.pdf: bad[31m"},
        {"bad \xc2\x85name\n", "bad name"},          // a control character outside ASCII
        {"tolvax: error: \xff.pdf: bad", "tolvax: error: " + escapedFF + ".pdf: bad"},
        {QByteArray(1000, 'x'), QString(kMergeReasonLimit, 'x')},
        {QByteArray(kMergeReasonLimit - 1, 'x') + "\xf0\x9f\x98\x80", QString(kMergeReasonLimit - 1, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MergeToolReason(c.errorOutput), c.reason) << c.errorOutput.toStdString();
}

// The failure line names the file and the cause; the file gives way so that
// the whole cause is shown, its control characters shown as their pictures.
TEST(MergeToolReason, PrefersTheFailureLineAndShortensThePathNotTheCause)
{
    const QByteArray longFolder = "/tmp/" + QByteArray(255, 'n');
    const QByteArray longFile = longFolder + "/" + QByteArray(200, 'm') + ".pdf";
    const QByteArray cause = "is damaged beyond repair (xref not found)";
    const QString ellipsis(QChar(0x2026));
    const QByteArray manyWarnings = QByteArray("tolvax: warning: /d/a.pdf: damaged, repaired\n").repeated(200);
    const struct {
        QByteArray errorOutput;
        QString reason;
    } cases[] = {
        {"tolvax: error: /d/b.pdf: is not a PDF file\ntolvax: failed: not-pdf /d/b.pdf is not a PDF file\n",
         "/d/b.pdf: is not a PDF file"},
        // Preferred wherever it stands, also behind other lines and after warnings.
        {manyWarnings + "tolvax: failed: damaged /d/b.pdf " + cause + "\nlater noise\n", "/d/b.pdf: " + cause},
        // A line break, a space, '%' and an undecodable byte in the name.
        {"tolvax: error: /d/bad\nname.pdf: is not a PDF file\n"
         "tolvax: failed: not-pdf /d/bad%0Aname%20100%25%FF.pdf is not a PDF file\n",
         "/d/bad" + QString(QChar(0x21B5)) + "name 100%" + QString(QChar(0xDCFF)) + ".pdf: is not a PDF file"},
        // No file concerned: the cause alone.
        {"tolvax: failed: usage - missing -o OUTPUT\n", "missing -o OUTPUT"},
        // Long paths lose their middle, never the cause.
        {"tolvax: failed: damaged " + longFile + " " + cause + "\n",
         QString::fromLatin1(longFile.left((kMergeReasonLimit - 2 - cause.size() - 1) / 3)) + ellipsis
             + QString::fromLatin1(longFile.right(kMergeReasonLimit - 2 - cause.size() - 1
                                                  - (kMergeReasonLimit - 2 - cause.size() - 1) / 3))
             + ": " + cause},
        // A cause longer than the limit is cut at its end, the file down to "…".
        {"tolvax: failed: damaged /d/b.pdf " + QByteArray(400, 'c') + "\n",
         ellipsis + ": " + QString(kMergeReasonLimit - 3, 'c')},
        // A malformed line is no failure line: the old rule picks the error line.
        {"tolvax: error: /d/b.pdf: bad\ntolvax: failed: not-pdf /d/b%G0.pdf bad\n", "tolvax: error: /d/b.pdf: bad"},
    };
    for (const auto& c : cases) {
        const QString reason = MergeToolReason(c.errorOutput);
        EXPECT_EQ(reason, c.reason) << c.errorOutput.right(300).toStdString();
        EXPECT_LE(reason.size(), kMergeReasonLimit);
    }
}

// A tool that writes far more to its standard error than a pipe holds still
// runs to its end; the first bytes and the last are kept, so a failure line
// after many KiB of warnings gives the reason.
TEST(ChildProcess, ErrorOutputIsDrainedWhileTheChildRunsAndKeepsItsHeadAndTail)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString folder = w.MakeFolder(
        "Docs", 2, "write=0\nstderr=tolvax: error: first\\n\nstderr_bytes=1048576\n"
                   "stderr_end=tolvax: failed: damaged /d/last.pdf is damaged beyond repair\n");
    const auto tool = ChildProcess::Start(MergeToolPath(), MergeToolArguments(folder, w.OutDir() + "/Docs.pdf"));
    ASSERT_TRUE(tool);
    w.clock.Hold(); // the end comes without any time passing on the clock
    ASSERT_TRUE(tool->WaitForEnd(w.clock, Clock::kNever)) << "the child stalled on its standard error";
    EXPECT_EQ(w.clock.Elapsed(), Clock::Duration::zero());
    EXPECT_EQ(tool->ExitCode(), 0);
    const QByteArray kept = tool->ErrorOutput();
    EXPECT_EQ(kept.size(), ChildProcess::kErrorOutputHead + 1 + ChildProcess::kErrorOutputTail);
    EXPECT_TRUE(kept.startsWith("tolvax: error: first\nxxx"));
    EXPECT_TRUE(kept.endsWith("xxx\ntolvax: failed: damaged /d/last.pdf is damaged beyond repair\n"));
    EXPECT_EQ(MergeToolReason(kept), "/d/last.pdf: is damaged beyond repair");
    // Without the failure line the old rule still finds the first error.
    EXPECT_EQ(MergeToolReason(kept.left(ChildProcess::kErrorOutputHead)), "tolvax: error: first");
}

TEST(MergeJob, ToolThatCannotBeExecutedCountsAsMissing)
{
    World w;
    ASSERT_TRUE(WriteAll(w.module.File("tolvax"), "not a program")); // no execute permission
    const QString folder = w.MakeFolder("Docs");
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};
    EXPECT_EQ(RunJob(w, id, "Docs", folder, flags, /*override*/ 0, AfterJob::Report).rc, int(MergeResult::ToolMissing));
    EXPECT_EQ(w.History(id), (QStringList{JobStatus::Taken(), JobStatus::ToolMissing(), JobStatus::Failed()}));
}

// Names from an imported list may try to point the output elsewhere.
TEST(MergeJob, UnsafeNamesFailWithoutTouchingAnyFile)
{
    for (const char* name : {"", ".", "..", "../evil", "sub/../x", "a/b"}) {
        World w;
        ASSERT_TRUE(w.InstallTool());
        const QString folder = w.MakeFolder("in");
        // What "../evil" would reach: beside the output folder.
        ASSERT_TRUE(WriteAll(w.Root() + "/evil.pdf", "keep me"));
        ASSERT_TRUE(WriteAll(w.Root() + "/out.pdf", "keep me"));
        const QStringList rootBefore = QDir(w.Root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const JobId id = w.AddJob("x", folder, JobState::Taken());
        ThreadFlagWord flags{THREAD_RUNNING};

        const JobOutcome out = RunJob(w, id, QString::fromUtf8(name), folder, flags, /*override*/ 1, AfterJob::Report);

        EXPECT_EQ(out.rc, int(MergeResult::UnsafeOutput)) << name;
        EXPECT_EQ(ToolRuns(folder), 0) << name;
        EXPECT_EQ(ReadAll(w.Root() + "/evil.pdf"), "keep me");
        EXPECT_EQ(ReadAll(w.Root() + "/out.pdf"), "keep me");
        EXPECT_EQ(QDir(w.Root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), rootBefore);
        EXPECT_TRUE(QDir(w.OutDir()).isEmpty());
        EXPECT_EQ(w.History(id), (QStringList{JobStatus::Taken(), JobStatus::UnknownError(), JobStatus::Failed()}));
    }
}

TEST(MergeJob, EmptyOutputFolderFailsRatherThanWritingAtTheRoot)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    w.setting.SetSavePath(QString()); // cleared in the settings while a run goes on
    const QString folder = w.MakeFolder("Docs");
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    ThreadFlagWord flags{THREAD_RUNNING};
    EXPECT_EQ(RunJob(w, id, "Docs", folder, flags).rc, int(MergeResult::UnsafeOutput));
    EXPECT_EQ(ToolRuns(folder), 0);
}

// --- stop requests at each check point --------------------------------------

TEST(MergeJobStop, BeforeTheToolStartsLeavesTheRowTakenAndRunsNothing)
{
    for (const bool outputExisted : {false, true}) {
        World w;
        ASSERT_TRUE(w.InstallTool());
        const QString folder = w.MakeFolder("Docs");
        const QString output = w.OutDir() + "/Docs.pdf";
        if (outputExisted) {
            ASSERT_TRUE(WriteAll(output, "old"));
        }
        const JobId id = w.AddJob("Docs", folder, JobState::Taken());
        ThreadFlagWord flags{THREAD_RUNNING | THREAD_STOP};

        const JobOutcome out = RunJob(w, id, "Docs", folder, flags, /*override*/ 1);

        EXPECT_FALSE(out.rc.has_value());
        EXPECT_EQ(w.StatusOf(id), JobStatus::Taken());
        EXPECT_EQ(ToolRuns(folder), 0);
        // An old output stays until a new one replaces it.
        EXPECT_EQ(QFileInfo::exists(output), outputExisted);
    }
}

TEST(MergeJobStop, WhileTheToolRunsKillsItAndDeletesItsPartialOutput)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString folder = w.MakeFolder("Docs", 2, "partial=1\n" + kGated);
    const QString output = w.OutDir() + "/Docs.pdf";
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    w.clock.Hold();
    AsyncJob job(w, id, "Docs", folder);

    WaitFor([&] { return QFileInfo::exists(output); }); // the tool's partial output
    StepUntilProgress(w, id, 3);
    const Clock::Duration stoppedAt = w.clock.Elapsed();
    job.Stop();
    job.WaitDone();

    EXPECT_TRUE(job.Stopped());
    EXPECT_EQ(w.clock.Elapsed(), stoppedAt) << "the stop ends the wait for the tool at once";
    EXPECT_EQ(w.StatusOf(id), JobStatus::Progress(3));
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(ToolProcessGone(folder));
}

TEST(MergeJobStop, NeverDeletesThePreviousOutput)
{
    // Stopped while the tool still runs, and after it has replaced the output
    // (then the new file is the tool's and goes, as without an old one).
    for (const bool toolFinished : {false, true}) {
        World w;
        ASSERT_TRUE(w.InstallTool());
        const QString folder = w.MakeFolder("Docs", 2, toolFinished ? QByteArray() : kGated);
        const QString output = w.OutDir() + "/Docs.pdf";
        ASSERT_TRUE(WriteAll(output, "old good output"));
        const JobId id = w.AddJob("Docs", folder, JobState::Taken());
        std::atomic<AsyncJob*> running{nullptr};
        if (toolFinished) {
            w.WhenStatus(id, JobStatus::Progress(50), [&] {
                while (!running.load()) // set right after the job starts
                    std::this_thread::yield();
                running.load()->Stop();
            });
        } else {
            w.clock.Hold();
        }
        AsyncJob job(w, id, "Docs", folder, /*override*/ 1);
        running = &job;
        if (!toolFinished) {
            WaitFor([&] { return ToolStarted(folder); });
            StepUntilProgress(w, id, 3);
            job.Stop();
        }
        job.WaitDone();

        EXPECT_TRUE(job.Stopped()) << toolFinished;
        if (toolFinished) {
            EXPECT_FALSE(QFileInfo::exists(output));
        } else {
            EXPECT_EQ(ReadAll(output), QByteArray("old good output"));
        }
        EXPECT_TRUE(ToolProcessGone(folder));
    }
}

TEST(MergeJobStop, WithinTheFirstWaitLeavesTheRowTaken)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString folder = w.MakeFolder("Docs", 2, kGated);
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    w.clock.Hold();
    AsyncJob job(w, id, "Docs", folder);

    // The tool runs and the worker waits for its first 100 ms, which never pass.
    WaitFor([&] { return ToolStarted(folder); });
    w.WaitForSleepers(1);
    job.Stop();
    job.WaitDone();

    EXPECT_TRUE(job.Stopped());
    EXPECT_EQ(w.clock.Elapsed(), Clock::Duration::zero());
    EXPECT_EQ(w.StatusOf(id), JobStatus::Taken());
    EXPECT_TRUE(ToolProcessGone(folder));
}

TEST(MergeJobStop, DuringTheFastCountDeletesTheFinishedOutput)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString folder = w.MakeFolder("Docs");
    const QString output = w.OutDir() + "/Docs.pdf";
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    // The stop comes exactly at 完成:50%, on the count's own thread.
    std::atomic<bool> outputAtStop{false};
    std::atomic<AsyncJob*> running{nullptr};
    w.WhenStatus(id, JobStatus::Progress(50), [&] {
        outputAtStop = QFileInfo::exists(output);
        while (!running.load()) // set right after the job starts
            std::this_thread::yield();
        running.load()->Stop();
    });
    auto job = std::make_unique<AsyncJob>(w, id, "Docs", folder);
    running = job.get();
    job->WaitDone();

    EXPECT_TRUE(outputAtStop) << "the tool had ended before the stop";
    EXPECT_TRUE(job->Stopped());
    // Not one more value after the stop.
    EXPECT_EQ(w.History(id).back(), JobStatus::Progress(50));
    EXPECT_FALSE(QFileInfo::exists(output));
}

TEST(MergeJobStop, DuringTheWritingPauseTheJobStillCompletes)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString folder = w.MakeFolder("Docs");
    const JobId id = w.AddJob("Docs", folder, JobState::Taken());
    // The stop comes as "生成PDF" is shown, at the start of its second.
    std::atomic<AsyncJob*> running{nullptr};
    w.WhenStatus(id, JobStatus::Writing(), [&] {
        while (!running.load())
            std::this_thread::yield();
        running.load()->Stop();
    });
    AsyncJob job(w, id, "Docs", folder);
    running = &job;
    job.WaitDone();

    EXPECT_FALSE(job.Stopped());
    EXPECT_EQ(job.Rc(), int(MergeResult::Ok));
    EXPECT_EQ(w.StatusOf(id), JobStatus::Written());
    EXPECT_TRUE(QFileInfo::exists(w.OutDir() + "/Docs.pdf"));
}

// --- two jobs with one output path ------------------------------------------
// Within a list every job claims an output of its own; the guard covers one
// file reached under two spellings, here through a link to the output folder.

namespace {
void SaveThroughALinkToTheOutputFolder(World& w)
{
    const QString link = w.Root() + "/out-link";
    ASSERT_TRUE(QFile::link(w.OutDir(), link));
    w.setting.SetSavePath(link);
}
} // namespace

TEST(MergeJobSamePath, SecondJobWaitsThenFindsTheOutputWithoutOverride)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString first = w.MakeFolder("a/Docs", 2, "partial=1\n" + kGated);
    const QString second = w.MakeFolder("b/Docs", 3);
    const QString output = w.OutDir() + "/Docs.pdf";
    const JobId idA = w.AddJob("Docs", first, JobState::Taken());
    const JobId idB = w.AddJob("Docs", second, JobState::Taken());

    AsyncJob jobA(w, idA, "Docs", first, /*override*/ 0);
    WaitFor([&] { return QFileInfo::exists(output); }); // A's tool is writing
    SaveThroughALinkToTheOutputFolder(w);
    AsyncJob jobB(w, idB, "Docs", second, /*override*/ 0);
    w.WaitForSleepers(2); // A waits for its tool, B for A
    ReleaseTool(first);
    jobA.WaitDone();
    EXPECT_EQ(jobA.Rc(), int(MergeResult::Ok));
    jobB.WaitDone();

    EXPECT_EQ(jobB.Rc(), int(MergeResult::Exists));
    EXPECT_EQ(ToolRuns(second), 0);
    const QByteArray merged = ReadAll(output);
    EXPECT_TRUE(merged.contains("/a/Docs/") && merged.contains("END")) << merged.constData();
}

TEST(MergeJobSamePath, WithOverrideTheSecondJobReplacesOnlyAFinishedOutput)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString first = w.MakeFolder("a/Docs", 2, "partial=1\n" + kGated);
    const QString second = w.MakeFolder("b/Docs", 3);
    const QString output = w.OutDir() + "//Docs.pdf"; // same file, other spelling
    const JobId idA = w.AddJob("Docs", first, JobState::Taken());
    const JobId idB = w.AddJob("Docs", second, JobState::Taken());

    AsyncJob jobA(w, idA, "Docs", first, /*override*/ 1);
    WaitFor([&] { return QFileInfo::exists(output); });
    w.setting.SetSavePath(w.OutDir() + "/");
    AsyncJob jobB(w, idB, "Docs", second, /*override*/ 1);
    // While A's tool runs, however long, B neither deletes A's output nor
    // starts its tool.
    w.WaitForSleepers(2);
    w.clock.Advance(10s);
    w.WaitForSleepers(2);
    EXPECT_TRUE(w.StatusOf(idA).startsWith("完成:"));
    EXPECT_EQ(ToolRuns(second), 0);
    EXPECT_TRUE(QFileInfo::exists(output));
    ReleaseTool(first);
    jobA.WaitDone();
    EXPECT_EQ(jobA.Rc(), int(MergeResult::Ok));
    jobB.WaitDone();

    EXPECT_EQ(jobB.Rc(), int(MergeResult::Ok));
    EXPECT_EQ(ToolRuns(second), 1);
    EXPECT_TRUE(ReadAll(output).contains("/b/Docs/p2.pdf"));
}

TEST(MergeJobSamePath, WaitingJobStopsWithoutWaitingForTheHolder)
{
    World w;
    ASSERT_TRUE(w.InstallTool());
    const QString first = w.MakeFolder("a/Docs", 2, kGated);
    const QString second = w.MakeFolder("b/Docs", 2);
    const JobId idA = w.AddJob("Docs", first, JobState::Taken());
    const JobId idB = w.AddJob("Docs", second, JobState::Taken());
    w.clock.Hold();
    AsyncJob jobA(w, idA, "Docs", first);
    WaitFor([&] { return ToolStarted(first); });
    SaveThroughALinkToTheOutputFolder(w);
    AsyncJob jobB(w, idB, "Docs", second);
    w.WaitForSleepers(2);
    EXPECT_TRUE(OutputPathGuard::IsHeld(w.OutDir() + "/Docs.pdf"));

    jobB.Stop();
    jobB.WaitDone();
    EXPECT_TRUE(jobB.Stopped());
    EXPECT_EQ(w.clock.Elapsed(), Clock::Duration::zero());
    EXPECT_FALSE(jobA.Done()); // A goes on
    EXPECT_EQ(w.StatusOf(idB), JobStatus::Taken());
    EXPECT_EQ(ToolRuns(second), 0);
}
