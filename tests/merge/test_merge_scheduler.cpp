/*
 * Tests MergeScheduler against a fake merge tool installed into a World. The tests cover refused
 * and started runs, staggered worker slots, the interval countdown, stop and restart, power-off
 * prompts, job-end observers and row bookkeeping through sort, delete and requeue. SchedulerWorld
 * adds a scheduler to World, built over the world's job store, settings, status line, import flags
 * and clock. It records each SlotStarted slot with its clock time and counts every RunFinished and
 * ShutdownPromptRequested emission. Tests park workers at known points by gating the tool (kGated,
 * ReleaseTool) and holding the clock, then advance it and wait on WaitForSleepers before reading
 * statuses and log lines.
 */
#include "MergeTestKit.h"

#include "common/PathCodec.h"
#include "merge/MergeScheduler.h"
#include "merge/MergeTiming.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

using namespace MergeTestKit;
using namespace std::chrono_literals;

namespace {
struct SchedulerWorld : World {
    SchedulerWorld()
    {
        // Records slot numbers in start order and the clock time of each start; the scheduler is
        // the connection's context object, so the lambda goes away with it and runs on its thread.
        QObject::connect(scheduler.get(), &MergeScheduler::SlotStarted, scheduler.get(), [this](int slot) {
            started.push_back(slot);
            startTimes.push_back(clock.Elapsed());
        });
    }
    // The reset in the body runs before any member or the World base is destroyed, so the workers
    // stop while the spies, the vectors and the world's stores still exist.
    ~SchedulerWorld() { scheduler.reset(); } // before the list it uses

    // Runs to the end of the run.
    void WaitRunEnd()
    {
        // finished counts RunFinished across the whole world, so this only suits the first run; a
        // later run in the same world needs WaitRunEnd(count).
        WaitFor([this] { return !scheduler->IsRunning() && finished.count() > 0; });
    }
    // Runs to the end of the `count`th run.
    void WaitRunEnd(int count)
    {
        WaitFor([this, count] { return !scheduler->IsRunning() && finished.count() == count; });
    }
    // Delivers what is due on the window's thread once the clock has moved on
    // by `by`: a start still pending would come now.
    void LetTimePass(Clock::Duration by)
    {
        // Advancing alone leaves a due start queued; processEvents lets it run on this thread
        // before the test reads started.
        clock.Advance(by);
        QCoreApplication::processEvents();
    }
    // Folders are named prefix0, prefix1 and so on, made by MakeFolder with 2 and the given conf;
    // their ids are appended to ids, so ids[i] pairs with folders[i] only when no job was added
    // before.
    QStringList Folders(int n, const QByteArray& conf = {}, const QString& prefix = "F")
    {
        QStringList folders;
        for (int i = 0; i < n; ++i) {
            const QString name = prefix + QString::number(i);
            folders << MakeFolder(name, 2, conf);
            ids.push_back(AddJob(name, folders.back()));
        }
        return folders;
    }
    int LogCount(const QString& text) { return static_cast<int>(LogTexts().count(text)); }

    // The import flag word handed to the scheduler; a stop raises THREAD_STOP on it too.
    ThreadFlagWord importFlags{0};
    // Declared before the spies: members are built in declaration order, and the spies need the
    // scheduler to exist.
    std::unique_ptr<MergeScheduler> scheduler =
        std::make_unique<MergeScheduler>(jobs.SharedStore(), settingOwner, statusOwner, importFlags, clock);
    QSignalSpy finished{scheduler.get(), &MergeScheduler::RunFinished};
    QSignalSpy shutdownAsked{scheduler.get(), &MergeScheduler::ShutdownPromptRequested};
    std::vector<int> started;
    std::vector<Clock::Duration> startTimes;
    std::vector<JobId> ids;
};

// Every tool in `folders` has started and its worker waits for it (and
// nothing else sleeps on the clock).
void WaitUntilToolsRun(SchedulerWorld& w, const QStringList& folders)
{
    // Two waits in order: every folder's tool has started, then that many sleepers are on the
    // clock, so each worker is parked and the next Advance moves them all together.
    WaitFor([&] {
        return std::all_of(folders.begin(), folders.end(), [](const QString& f) { return ToolStarted(f); });
    });
    w.WaitForSleepers(static_cast<int>(folders.size()));
}

// Log texts, each with two trailing spaces: one 处理结束 per worker that ends normally, 处理结束！！ per
// worker ended by a stop, and 合并已全部结束 once per run.
const QString kEnded = QStringLiteral("处理结束  ");
const QString kEndedByStop = QStringLiteral("处理结束！！  ");
const QString kRunOver = QStringLiteral("合并已全部结束  ");
} // namespace

// A start is refused with EmptyList before any row exists, and with NoSavePath once a row exists
// but the output folder is empty; neither starts a slot.
TEST(MergeScheduler, StartIsRefusedWithoutRowsOrOutputFolder)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    EXPECT_EQ(w.scheduler->OnStartMerge(), MergeScheduler::StartResult::EmptyList);

    w.Folders(1);
    w.setting.SetSavePath(QString());
    EXPECT_EQ(w.scheduler->OnStartMerge(), MergeScheduler::StartResult::NoSavePath);
    EXPECT_FALSE(w.scheduler->IsRunning());
    EXPECT_TRUE(w.started.empty());

    w.setting.SaveToType = 1; // outputs go into each folder: no output folder needed
    EXPECT_EQ(w.scheduler->OnStartMerge(), MergeScheduler::StartResult::Started);
    w.WaitRunEnd();
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
}

// Three rows with a count of 5 give three workers, no more than there are rows; the clock is held
// so the staggered starts can be stepped one by one.
TEST(MergeScheduler, StartsOneWorkerPerRowAtMostTheCountStaggeredWithoutBlocking)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(3);
    w.setting.MergeThreadCount = 5;
    w.clock.Hold();

    // Slot 0 starts inside OnStartMerge itself; slot 1 only once kStartStagger has passed, and at
    // the stagger less 1 ms it is still missing.
    ASSERT_EQ(w.scheduler->OnStartMerge(), MergeScheduler::StartResult::Started);
    // The window's thread goes on at once: the other starts follow on a timer.
    EXPECT_EQ(w.started, std::vector<int>{0});
    w.LetTimePass(MergeTiming::kStartStagger - 1ms);
    EXPECT_EQ(w.started, std::vector<int>{0});
    w.LetTimePass(1ms);
    EXPECT_EQ(w.started, (std::vector<int>{0, 1}));
    w.clock.RunFreely();
    w.WaitRunEnd();

    EXPECT_EQ(w.started, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(w.startTimes.size(), 3u);
    // Each later start comes at least kStartStagger after the one before.
    EXPECT_GE(w.startTimes[1] - w.startTimes[0], MergeTiming::kStartStagger);
    EXPECT_GE(w.startTimes[2] - w.startTimes[1], MergeTiming::kStartStagger);
    EXPECT_EQ(w.finished.count(), 1);
    EXPECT_EQ(w.shutdownAsked.count(), 0);
}

// A stored count of 0 still gives one worker: slot 0 alone merges all three rows.
TEST(MergeScheduler, StoredCountZeroStillRunsOneWorker)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(3);
    w.setting.MergeThreadCount = 0;
    w.scheduler->OnStartMerge();
    w.WaitRunEnd();
    EXPECT_EQ(w.started, std::vector<int>{0});
    for (JobId id : w.ids)
        EXPECT_EQ(w.StatusOf(id), JobStatus::Succeeded());
}

// Every job shows its whole count and its second of "生成PDF".
TEST(MergeScheduler, TwoWorkersMergeEachOfTenRowsExactlyOnce)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(10);
    w.setting.MergeThreadCount = 2;

    w.scheduler->OnStartMerge();
    w.WaitRunEnd();

    EXPECT_EQ(w.started, (std::vector<int>{0, 1}));
    const QStringList log = w.LogTexts();
    for (int i = 0; i < folders.size(); ++i) {
        const QString name = "F" + QString::number(i);
        EXPECT_EQ(ToolRuns(folders[i]), 1) << i;
        EXPECT_EQ(w.StatusOf(w.ids[i]), JobStatus::Succeeded());
        EXPECT_EQ(w.OutputOf(w.ids[i]), w.OutDir() + "/" + name + ".pdf");
        EXPECT_TRUE(w.History(w.ids[i]).contains(JobStatus::Progress(100))) << i;
        // The gap of at least 1000 between the Writing and Succeeded times is the second each job
        // spends in 生成PDF.
        EXPECT_GE(w.TimeOf(w.ids[i], JobStatus::Succeeded()) - w.TimeOf(w.ids[i], JobStatus::Writing()), 1000) << i;
        // Each job's 处理成功 line comes after its own 正在合并处理文档 line in the log.
        const qsizetype taken = log.indexOf("正在合并处理文档 " + name + " ");
        ASSERT_GE(taken, 0) << i;
        EXPECT_GT(log.indexOf(name + " 处理成功 "), taken) << i;
    }
    // Two workers log one 处理结束 each, and the run's 合并已全部结束 comes once, last.
    EXPECT_EQ(log.count(kEnded), 2);
    EXPECT_EQ(log.count(kRunOver), 1);
    EXPECT_EQ(log.back(), kRunOver);
    EXPECT_EQ(w.finished.count(), 1);
}

TEST(MergeScheduler, HundredWorkersOverThreeHundredRowsMergeEachRowOnce)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(300);
    w.setting.MergeThreadCount = 250; // more than there are slots

    w.scheduler->OnStartMerge();
    w.WaitRunEnd();

    // 250 asked, but 100 slots start, numbered 0 to 99: the count is capped by the slots there
    // are.
    EXPECT_EQ(w.started.size(), 100u);
    EXPECT_EQ(*std::max_element(w.started.begin(), w.started.end()), 99);
    // Tallies instead of a per-row EXPECT, so a failure reports two numbers instead of up to 300
    // lines.
    int mergedTwice = 0, missed = 0;
    for (int i = 0; i < folders.size(); ++i) {
        const int runs = ToolRuns(folders[i]);
        mergedTwice += runs > 1;
        missed += runs == 0 || w.StatusOf(w.ids[i]) != JobStatus::Succeeded();
    }
    EXPECT_EQ(mergedTwice, 0);
    EXPECT_EQ(missed, 0);
    // One 处理结束 per started worker: 100.
    EXPECT_EQ(w.LogCount(kEnded), 100);
    EXPECT_EQ(w.LogCount(kRunOver), 1);
}

TEST(MergeScheduler, EachResultReachesItsRowAndTheLog)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.setting.MergeThreadCount = 1;
    // Good merges; Empty's tool writes nothing (write=0), so it fails and its output cell is
    // cleared; Old finds an Old.pdf already in the output folder and ends AlreadyDone.
    w.ids.push_back(w.AddJob("Good", w.MakeFolder("Good")));
    w.ids.push_back(w.AddJob("Empty", w.MakeFolder("Empty", 2, "write=0\n")));
    w.ids.push_back(w.AddJob("Old", w.MakeFolder("Old")));
    ASSERT_TRUE(WriteAll(w.OutDir() + "/Old.pdf", "old"));

    w.scheduler->OnStartMerge();
    w.WaitRunEnd();

    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Failed());
    EXPECT_EQ(w.OutputOf(w.ids[1]), QString());
    EXPECT_EQ(w.StatusOf(w.ids[2]), JobStatus::AlreadyDone());
    // With one worker the log is strictly ordered: each job's lines in row order, then the
    // worker's end, then the run's.
    EXPECT_EQ(w.LogTexts(), (QStringList{"正在合并处理文档 Good ", "Good 处理成功 ",
                                         "正在合并处理文档 Empty ", "Empty 未知错误 ", "Empty 处理失败 ",
                                         "正在合并处理文档 Old ", "Old " + w.OutDir() + "/Old.pdf 已经存在",
                                         "Old 已经处理 ", kEnded, kRunOver}));
}

TEST(MergeScheduler, MissingToolFailsEveryJobAndTheRunGoesOn)
{
    SchedulerWorld w; // no tool installed
    w.Folders(2);
    w.setting.MergeThreadCount = 1;
    w.scheduler->OnStartMerge();
    w.WaitRunEnd();
    // Each job fails with Merge组件丢失, and the worker goes on to the next row instead of ending the
    // run.
    EXPECT_EQ(w.LogTexts(), (QStringList{"正在合并处理文档 F0 ", "F0 Merge组件丢失 ", "F0 处理失败 ",
                                         "正在合并处理文档 F1 ", "F1 Merge组件丢失 ", "F1 处理失败 ", kEnded,
                                         kRunOver}));
    EXPECT_EQ(w.History(w.ids[0]),
              (QStringList{JobStatus::Waiting(), JobStatus::Taken(), JobStatus::ToolMissing(), JobStatus::Failed()}));
}

TEST(MergeScheduler, EveryJobEndIsObservedOnceWithItsOutcomeAndFailureCode)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.setting.MergeThreadCount = 2;
    w.ids.push_back(w.AddJob("Good", w.MakeFolder("Good")));
    // Bad's tool writes nothing, exits with 1 and prints a stderr line; the job's failureCode is
    // expected to be damaged from it.
    w.ids.push_back(w.AddJob("Bad", w.MakeFolder("Bad", 2, "write=0\nexit=1\nstderr=tolvax: failed: damaged - broken\n")));
    w.ids.push_back(w.AddJob("Old", w.MakeFolder("Old")));
    ASSERT_TRUE(WriteAll(w.OutDir() + "/Old.pdf", "old"));
    // The observer is called from worker threads, so the counter and the map are guarded.
    std::mutex lock;
    std::map<QString, MergeOutcome> seen;
    int observed = 0;
    w.scheduler->SetJobEndObserver([&](const MergeScheduler::JobEnd& end) {
        std::lock_guard guard(lock);
        ++observed;
        // An ASSERT inside the lambda returns from the lambda only; the failure is still recorded
        // and the test goes on.
        ASSERT_NE(end.outcome, nullptr);
        // The row already shows its final state.
        const JobPhase phase = end.job.jobs.StateOf(end.job.job).Phase();
        EXPECT_TRUE(phase == JobPhase::Succeeded || phase == JobPhase::AlreadyDone || phase == JobPhase::Failed)
            << end.job.name.toStdString();
        seen[end.job.name] = *end.outcome;
    });

    w.scheduler->OnStartMerge();
    w.WaitRunEnd();

    std::lock_guard guard(lock);
    // Each of the three jobs is seen exactly once, with a result matching what happened to its
    // row.
    EXPECT_EQ(observed, 3);
    EXPECT_EQ(seen["Good"].result, MergeResult::Ok);
    EXPECT_EQ(seen["Good"].outputPath, w.OutDir() + "/Good.pdf");
    EXPECT_EQ(seen["Bad"].result, MergeResult::NoOutput);
    EXPECT_EQ(seen["Bad"].failureCode, "damaged");
    EXPECT_EQ(seen["Old"].result, MergeResult::Exists);
}

TEST(MergeScheduler, AStoppedJobIsObservedWithoutAnOutcome)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(1, kGated);
    std::atomic<int> stopped{0};
    std::atomic<int> ended{0};
    // A null outcome counts as stopped, any other as ended.
    w.scheduler->SetJobEndObserver([&](const MergeScheduler::JobEnd& end) { ++(end.outcome ? ended : stopped); });
    w.scheduler->OnStartMerge();
    WaitUntilToolsRun(w, folders);
    w.scheduler->OnStopMerge();
    w.WaitRunEnd();
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_EQ(ended.load(), 0);
}

TEST(MergeScheduler, RunOptionsSetTheWorkersAndTurnThePowerOffOff)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(5, kGated);
    w.setting.MergeThreadCount = 1;
    w.setting.ShutdownWindows = 1;
    // The settings ask for one worker and a power-off; the RunOptions for this run override both.
    MergeScheduler::RunOptions options;
    options.threadCount = 3;
    options.offerPowerOff = false;
    w.scheduler->SetRunOptions(options);

    w.scheduler->OnStartMerge();
    WaitUntilToolsRun(w, folders.mid(0, 3));
    // Released all at once, including the two rows not taken yet, so the gated tools of later jobs
    // do not wait.
    for (const QString& folder : folders)
        ReleaseTool(folder);
    w.WaitRunEnd();
    EXPECT_EQ(w.started, (std::vector<int>{0, 1, 2})) << "three workers, not the settings' one";
    EXPECT_EQ(w.shutdownAsked.count(), 0);
    EXPECT_EQ(w.LogCount(QStringLiteral("自动关机  ")), 0);
    EXPECT_EQ(w.setting.ShutdownWindows.load(), 1) << "the setting itself stays";
}

TEST(MergeScheduler, SecondStartDuringARunUsesOnlyFreeSlots)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(6, kGated);
    w.setting.MergeThreadCount = 2;
    // Gated tools keep the first two slots busy, so the second start meets a running run.
    w.scheduler->OnStartMerge();
    WaitFor([&] { return w.started.size() == 2; });

    w.setting.MergeThreadCount = 5;
    // Raising the count to 5 mid-run starts slots 2, 3 and 4 beside the busy ones.
    w.scheduler->OnStartMerge();
    WaitFor([&] { return w.started.size() == 5; });
    EXPECT_EQ(w.started, (std::vector<int>{0, 1, 2, 3, 4}));

    // With all five slots busy, a third start adds none even after ten stagger periods.
    w.scheduler->OnStartMerge(); // all of the first five are busy
    w.LetTimePass(10 * MergeTiming::kStartStagger);
    EXPECT_EQ(w.started.size(), 5u);

    w.scheduler->OnStopMerge();
    w.WaitRunEnd();
    // Each of the five workers logs the stop form of its end.
    EXPECT_EQ(w.LogCount(kEndedByStop), 5);
}

TEST(MergeScheduler, StopKillsToolsAndAStartRightAfterSkipsUncollectedSlots)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    // partial=1 makes each tool leave partial output, which the stop must remove.
    const QStringList folders = w.Folders(4, "partial=1\n" + kGated);
    w.setting.MergeThreadCount = 2;
    w.scheduler->OnStartMerge();
    WaitUntilToolsRun(w, folders.mid(0, 2));
    // 500 ms moves both running jobs a few steps of the count, then both are parked on the clock
    // again.
    w.clock.Advance(500ms); // a few steps of the count
    w.WaitForSleepers(2);

    w.scheduler->OnStopMerge();
    EXPECT_TRUE(w.importFlags & THREAD_STOP);
    // The start right after the stop is accepted, but the two stopped slots are not collected yet,
    // so no slot starts again.
    EXPECT_EQ(w.scheduler->OnStartMerge(), MergeScheduler::StartResult::Started);
    EXPECT_EQ(w.started.size(), 2u) << "a slot whose end was not handled yet was started again";
    w.WaitRunEnd();

    EXPECT_EQ(w.started.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Stopped rows keep their progress text, their tools are gone and no output file stays.
        EXPECT_TRUE(w.StatusOf(w.ids[i]).startsWith("完成:")) << w.StatusOf(w.ids[i]).toStdString();
        EXPECT_TRUE(ToolProcessGone(folders[i]));
        EXPECT_FALSE(QFileInfo::exists(w.OutDir() + "/F" + QString::number(i) + ".pdf"));
    }
    // Row 2 was never taken, so it still waits.
    EXPECT_EQ(w.StatusOf(w.ids[2]), JobStatus::Waiting());
    EXPECT_EQ(w.LogCount(kEndedByStop), 2);
    EXPECT_EQ(w.LogCount(kRunOver), 1);
    // Every slot, used or not, carries exactly THREAD_STOP after the stop.
    for (int slot = 0; slot < MergeScheduler::MERGE_SLOT_COUNT; ++slot)
        EXPECT_EQ(w.scheduler->SlotFlags(slot).load(), THREAD_STOP) << slot;

    // Once collected, the slots start again and take only the rows still waiting.
    w.setting.MergeThreadCount = 1;
    // Rows 2 and 3 are released ahead so the next run, with one worker, merges them through while
    // row 0 keeps its progress text.
    ReleaseTool(folders[2]);
    ReleaseTool(folders[3]);
    w.scheduler->OnStartMerge();
    w.WaitRunEnd(2);
    EXPECT_EQ(w.StatusOf(w.ids[2]), JobStatus::Succeeded());
    EXPECT_EQ(w.StatusOf(w.ids[3]), JobStatus::Succeeded());
    EXPECT_TRUE(w.StatusOf(w.ids[0]).startsWith("完成:"));
}

TEST(MergeScheduler, RowsAppendedDuringARunAreMergedInIt)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList first = w.Folders(1, kGated);
    w.setting.MergeThreadCount = 1;
    w.scheduler->OnStartMerge();
    WaitUntilToolsRun(w, first);

    // Two rows appended while the only worker is held; releasing it lets it pick them up in the
    // same run, so RunFinished comes once.
    w.Folders(2, {}, "Late");
    ReleaseTool(first[0]);
    w.WaitRunEnd();
    for (JobId id : w.ids)
        EXPECT_EQ(w.StatusOf(id), JobStatus::Succeeded());
    EXPECT_EQ(w.finished.count(), 1);
}

TEST(MergeScheduler, IntervalCountsDownOnTheAppClockWithoutLogging)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(1);
    w.setting.MergeThreadCount = 1;
    // An Interval of 3 is a pause of three seconds before the job, counted on the held clock.
    w.setting.Interval = 3;
    w.clock.Hold();
    w.scheduler->OnStartMerge();

    // The countdown is shown every 100 ms and moves with each second of the
    // clock, and not without it.
    for (int left = 3; left >= 1; --left) {
        // Each second the status line shows the seconds left, and the row stays Taken the whole
        // time.
        const QString text = QStringLiteral("执行间隔： (%1)秒 ").arg(left);
        w.WaitForSleepers(1);
        EXPECT_EQ(w.status.Text(), text) << left;
        EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Taken());
        // Nine polls of kIntervalPoll leave the text as it is and the tenth completes the second,
        // so three seconds take 30 polls and the tool starts at exactly 3 s on the clock.
        for (int step = 1; step < 10; ++step) {
            w.clock.Advance(MergeTiming::kIntervalPoll);
            w.WaitForSleepers(1);
            EXPECT_EQ(w.status.Text(), text) << left << " after " << step << " steps";
        }
        w.clock.Advance(MergeTiming::kIntervalPoll);
    }
    WaitFor([&] { return ToolStarted(folders[0]); }); // the job began after three seconds
    EXPECT_EQ(w.clock.Elapsed(), 3s);
    w.clock.RunFreely();
    w.WaitRunEnd();
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
    // The countdown goes only to the status line, never to the log.
    for (const QString& line : w.LogTexts())
        EXPECT_FALSE(line.contains("执行间隔")) << line.toStdString();
}

TEST(MergeScheduler, NoPauseForIntervalZeroOrAValueReadingNegative)
{
    // 0 means no pause; 0xFFFFFFFF, read as a signed value, is -1 and must give no pause either.
    for (const unsigned interval : {0u, 0xFFFFFFFFu}) {
        SchedulerWorld w;
        ASSERT_TRUE(w.InstallTool());
        w.Folders(1);
        w.setting.Interval = interval;
        w.scheduler->OnStartMerge();
        w.WaitRunEnd();
        for (const QString& text : w.StatusTexts())
            EXPECT_FALSE(text.contains("执行间隔")) << interval;
    }
}

TEST(MergeScheduler, StopDuringThePauseStillEndsTheRunAndAsksForShutdown)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(2);
    w.setting.MergeThreadCount = 1;
    // A 100-second pause holds the first job; the stop must end it without the clock moving.
    w.setting.Interval = 100;
    w.setting.ShutdownWindows = 1;
    w.clock.Hold();
    w.scheduler->OnStartMerge();
    w.WaitForSleepers(1);
    ASSERT_TRUE(w.status.Text().startsWith("执行间隔："));

    w.scheduler->OnStopMerge();
    w.WaitRunEnd();
    WaitFor([&] { return w.shutdownAsked.count() == 1; });
    EXPECT_EQ(w.clock.Elapsed(), Clock::Duration::zero()) << "the stop ends the pause at once";

    // The row taken for the pause stays Taken, and its tool never ran.
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Taken());
    EXPECT_EQ(ToolRuns(folders[0]), 0);
    const QStringList log = w.LogTexts();
    // A run ended by a stop still logs 合并已全部结束 and then 自动关机, since ShutdownWindows is on.
    EXPECT_EQ(log.mid(log.size() - 3), (QStringList{kEndedByStop, kRunOver, QStringLiteral("自动关机  ")}));

    // A row left "处理中" is not taken again; the waiting one is.
    w.setting.Interval = 0;
    w.setting.ShutdownWindows = 0;
    w.clock.RunFreely();
    w.scheduler->OnStartMerge();
    w.WaitRunEnd(2);
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Taken());
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Succeeded());
    // ShutdownWindows is off now, so the prompt count stays at the first run's 1.
    EXPECT_EQ(w.shutdownAsked.count(), 1);
}

TEST(MergeScheduler, ListWithNothingWaitingEndsAtOnce)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    // All three rows are already Succeeded, so the three workers find nothing and each ends at
    // once.
    for (int i = 0; i < 3; ++i)
        w.AddJob("Done" + QString::number(i), w.MakeFolder("Done" + QString::number(i)), JobState::Succeeded());
    w.setting.MergeThreadCount = 3;
    w.scheduler->OnStartMerge();
    w.WaitRunEnd();
    // Another second passes to show that no late start or log line follows.
    w.LetTimePass(1s);
    EXPECT_EQ(w.LogTexts(), (QStringList{kEnded, kEnded, kEnded, kRunOver}));
    EXPECT_EQ(w.finished.count(), 1);
}

// Results follow the job, not the row index, while rows are sorted and deleted.
TEST(MergeScheduler, JobsKeepTheirRowsThroughSortAndDeleteDuringARun)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(6, kGated, "J");
    w.setting.MergeThreadCount = 2;
    JobListModel& model = *w.jobs.Model();
    w.scheduler->OnStartMerge();

    WaitUntilToolsRun(w, folders.mid(0, 2));
    // Sorted by name descending, J1's row, whose tool is running, is removed mid-merge.
    model.SortByColumn(COL_NAME, false);
    const int runningRow = model.RowOf(w.ids[1]);
    const QString deletedName = model.Cell(runningRow, COL_NAME);
    model.RemoveRowAt(runningRow);
    ReleaseTool(folders[0]);
    ReleaseTool(folders[1]);
    // After J0 and J1 the two workers take the next waiting rows; J3's tool starting shows both
    // are busy again.
    WaitFor([&] { return ToolStarted(folders[3]); });
    w.WaitForSleepers(2);
    // One tool wait moves both running jobs to their first progress text, so the status sort below
    // sees mixed texts.
    w.clock.Advance(MergeTiming::kToolWait); // the running jobs show their count
    w.WaitForSleepers(2);
    model.SortByColumn(COL_STATUS, true);
    // Removes whichever row sorts first by status.
    model.RemoveRowAt(0);
    for (const QString& folder : folders)
        ReleaseTool(folder);
    w.WaitRunEnd();

    EXPECT_EQ(deletedName, "J1");
    EXPECT_EQ(ToolRuns(folders[1]), 1); // it ran, then lost its row
    EXPECT_EQ(model.RowOf(w.ids[1]), -1);
    // Each row left is either Succeeded with an output named after its own job, or still Waiting.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString name = model.Cell(row, COL_NAME);
        const QString status = model.Cell(row, COL_STATUS);
        EXPECT_TRUE(status == JobStatus::Succeeded() || status == JobStatus::Waiting()) << name.toStdString();
        if (status == JobStatus::Succeeded()) {
            EXPECT_EQ(model.Cell(row, COL_OUTPUT), w.OutDir() + "/" + name + ".pdf");
        }
    }
    for (const QString& folder : folders)
        EXPECT_LE(ToolRuns(folder), 1);
}

TEST(MergeScheduler, DestroyingTheSchedulerMidRunStopsAndJoinsEveryWorker)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(3, kGated);
    w.setting.MergeThreadCount = 3;
    w.setting.ShutdownWindows = 1;
    w.scheduler->OnStartMerge();
    WaitUntilToolsRun(w, folders);

    // Destroying the scheduler mid-run kills the three gated tools and logs three stop ends, but
    // no run end and no power-off prompt, although ShutdownWindows is on.
    w.scheduler.reset();
    for (const QString& folder : folders)
        EXPECT_TRUE(ToolProcessGone(folder));
    EXPECT_EQ(w.LogCount(kEndedByStop), 3);
    EXPECT_EQ(w.LogCount(kRunOver), 0); // closing reports no end of run
    EXPECT_EQ(w.shutdownAsked.count(), 0);
}

TEST(MergeScheduler, StopAndWaitReturnsOnceAllWorkersEnded)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(2, kGated);
    w.setting.MergeThreadCount = 2;
    // With the clock held, slot 1's start is still pending behind its stagger.
    w.clock.Hold();
    w.scheduler->OnStartMerge();
    // The second start is still pending for 100 ms: the stop drops it.
    ASSERT_EQ(w.started.size(), 1u);
    // Returns true once every worker has ended and the run is over.
    EXPECT_TRUE(w.scheduler->StopAndWait(-1));
    EXPECT_FALSE(w.scheduler->IsRunning());
    // A second later the dropped start still has not happened.
    w.LetTimePass(1s);
    EXPECT_EQ(w.started.size(), 1u);
}

// 完成关机 is read when the run ends, not when it starts: a user who ticks or
// unticks it during a long run gets what the box shows at the end.
TEST(MergeScheduler, ShutdownSettingIsReadAtTheEndOfTheRun)
{
    // Each case flips ShutdownWindows after the tool starts; the prompt and the 自动关机 log line
    // follow the value at the end, 1 - atStart.
    for (const int atStart : {0, 1}) {
        SCOPED_TRACE(atStart);
        SchedulerWorld w;
        ASSERT_TRUE(w.InstallTool());
        const QStringList folders = w.Folders(1, kGated);
        w.setting.MergeThreadCount = 1;
        w.setting.ShutdownWindows = atStart;
        w.scheduler->OnStartMerge();
        WaitUntilToolsRun(w, folders);
        w.setting.ShutdownWindows = 1 - atStart;
        ReleaseTool(folders[0]);
        w.WaitRunEnd();
        // Runs pending events so any queued prompt has arrived before the count is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(w.shutdownAsked.count(), 1 - atStart);
        EXPECT_EQ(w.LogCount(QStringLiteral("自动关机  ")), 1 - atStart);
    }
}

TEST(MergeScheduler, DestroyingEndsWithinItsBoundWhenAWorkerDoesNotStop)
{
    // No tool is installed: SetJobRunner replaces each job's work, so none is needed.
    SchedulerWorld w;
    w.Folders(2);
    w.setting.MergeThreadCount = 2;
    // A job that ignores the stop mark until the test releases it.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        int entered = 0;
    };
    // The runner lambda captures this shared_ptr by value, so the gate outlives the scheduler for
    // the workers left running.
    auto gate = std::make_shared<Gate>();
    w.scheduler->SetJobRunner([gate](const MergeJobContext&) {
        std::unique_lock hold(gate->lock);
        ++gate->entered;
        // Waits on open and ignores any stop flag, so the worker cannot end until the test opens
        // the gate.
        gate->opened.wait(hold, [&] { return gate->open; });
        MergeOutcome outcome;
        outcome.result = MergeResult::Ok;
        outcome.outputPath = QStringLiteral("/nowhere.pdf");
        return outcome;
    });
    ASSERT_EQ(w.scheduler->OnStartMerge(), MergeScheduler::StartResult::Started);
    // Both workers are inside the runner before the stop is asked.
    WaitFor([&] {
        std::lock_guard hold(gate->lock);
        return gate->entered == 2;
    });

    // The workers cannot end within 300, so StopAndWait reports false.
    EXPECT_FALSE(w.scheduler->StopAndWait(300));
    w.scheduler.reset(); // waits no more: the workers are still held
    {
        std::lock_guard hold(gate->lock);
        EXPECT_FALSE(gate->open);
        gate->open = true;
    }
    gate->opened.notify_all();

    // The workers left behind finish against the store and reporter they hold.
    WaitFor([&] { return w.StatusTexts().count(kEndedByStop) == 2; });
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Succeeded());
    EXPECT_EQ(w.finished.count(), 0) << "a run ended by closing reports no end";
}

// Rows a stop interrupted (in the pause or while the tool ran) are no longer
// held by any worker, so they can be put back and merged by the next run.
TEST(MergeScheduler, RowsInterruptedByAStopCanBeRequeuedAndMergedAgain)
{
    // Two places a stop can catch a row: a running gated tool writing partial output, left at
    // 完成:0%, and the interval pause, left Taken.
    const struct {
        const char* where;
        QByteArray conf;
        unsigned interval;
        QString leftAs;
    } cases[] = {
        {"tool running", "partial=1\n" + kGated, 0, JobStatus::Progress(0)},
        {"in the pause", "", 100, JobStatus::Taken()},
    };
    for (const auto& c : cases) {
        SchedulerWorld w;
        ASSERT_TRUE(w.InstallTool());
        const QStringList folders = w.Folders(1, c.conf);
        w.setting.MergeThreadCount = 1;
        w.setting.Interval = c.interval;
        w.clock.Hold();
        w.scheduler->OnStartMerge();
        w.WaitForSleepers(1);
        // With no pause, one tool wait gives the first progress step; with a pause the countdown
        // must already show.
        if (c.interval == 0) {
            w.clock.Advance(MergeTiming::kToolWait); // the first step of the count
            w.WaitForSleepers(1);
        } else {
            EXPECT_TRUE(w.status.Text().startsWith("执行间隔：")) << c.where;
        }

        w.scheduler->OnStopMerge();
        w.WaitRunEnd();
        EXPECT_EQ(w.StatusOf(w.ids[0]), c.leftAs) << c.where;
        // After the stop no worker holds the row, so RequeueRows can put it back to Waiting.
        EXPECT_FALSE(w.jobs.Store().IsHeld(0)) << c.where << ": the stopped worker still holds its row";

        EXPECT_EQ(w.jobs.Model()->RequeueRows({0}), 1) << c.where;
        EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Waiting()) << c.where;
        // An empty fake.conf replaces the gated one, so the second run's tool ends without a
        // release.
        WriteAll(folders[0] + "/fake.conf", "");
        w.setting.Interval = 0;
        w.clock.RunFreely();
        w.scheduler->OnStartMerge();
        // This world's second run ends with the second RunFinished.
        w.WaitRunEnd(2);
        EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded()) << c.where;
    }
}

// During a run, a requeued row below the worker is taken by it; the row the
// worker is merging is left alone and merged once.
TEST(MergeScheduler, ARowRequeuedDuringARunIsMergedInItButTheOneBeingMergedIsLeftAlone)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList busy = w.Folders(1, kGated, "Busy");
    const QString failed = w.MakeFolder("Failed");
    // A row already Failed, below the one being merged.
    w.ids.push_back(w.AddJob("Failed", failed, JobState::Failed()));
    w.setting.MergeThreadCount = 1;
    w.scheduler->OnStartMerge();
    WaitUntilToolsRun(w, busy);
    w.clock.Advance(MergeTiming::kToolWait); // the first step of the count
    w.WaitForSleepers(1);

    // Requeuing both moves only the Failed row: the row being merged keeps 完成:0% and the call
    // returns 1.
    EXPECT_EQ(w.jobs.Model()->RequeueRows({0, 1}), 1);
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Progress(0));
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Waiting());

    ReleaseTool(busy[0]);
    w.WaitRunEnd();
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Succeeded());
    // Each tool ran once: the busy row was not merged again, and the requeued one was taken by the
    // same worker in this run.
    EXPECT_EQ(ToolRuns(busy[0]), 1);
    EXPECT_EQ(ToolRuns(failed), 1);
    EXPECT_EQ(w.finished.count(), 1);
}

// Folders of one name under different parents, merged into one output folder:
// each writes a file of its own, shown before the run, and a second run with
// overwriting off finds each job's own output.
TEST(MergeScheduler, FoldersOfOneNameWriteOutputsOfTheirOwn)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    // Five folders whose last parts collide in pairs, except C/02.
    const QStringList relative = {"2019/01", "2020/01", "A组/folder1", "B/folder1", "C/02"};
    QStringList folders;
    for (const QString& r : relative) {
        folders << w.MakeFolder(r);
        w.ids.push_back(w.AddJob(r.section('/', -1), folders.back()));
    }
    // Colliding names get their parent folder in parentheses; the unique 02 keeps its plain name.
    const QStringList expected = {"01 (2019).pdf", "01 (2020).pdf", "folder1 (A组).pdf", "folder1 (B).pdf", "02.pdf"};
    w.setting.MergeThreadCount = 5;
    w.setting.Override = 1;
    // The output cells as they stand when the first job is taken.
    std::map<JobId, QString> shownAtFirstTake;
    bool taken = false;
    std::mutex lock;
    // Called from worker threads, hence the lock; it keeps each output cell's text as written
    // before the first row turns Taken.
    w.jobs.Store().SetCellObserver([&](JobId id, int column, const QString& text) {
        std::lock_guard hold(lock);
        if (column == COL_STATUS && text == JobStatus::Taken())
            taken = true;
        if (column == COL_OUTPUT && !taken)
            shownAtFirstTake[id] = text;
    });

    w.scheduler->OnStartMerge();
    w.WaitRunEnd();
    for (int i = 0; i < folders.size(); ++i)
        EXPECT_EQ(shownAtFirstTake[w.ids[i]], w.OutDir() + "/" + expected[i]) << "shown before the run";
    for (int i = 0; i < folders.size(); ++i) {
        const QString output = w.OutDir() + "/" + expected[i];
        EXPECT_EQ(w.StatusOf(w.ids[i]), JobStatus::Succeeded()) << i;
        EXPECT_EQ(w.OutputOf(w.ids[i]), output) << i;
        // The tool's runs file holds a single line, the job's own output path as bytes.
        EXPECT_EQ(ReadAll(folders[i] + "/fake.runs"), EncodePath(output) + "\n") << i;
        EXPECT_TRUE(QFileInfo::exists(output)) << i;
    }
    // Five distinct files: no job wrote over another's output.
    EXPECT_EQ(QDir(w.OutDir()).entryList(QDir::Files).size(), folders.size());

    // The same list again, overwriting off: every job finds its own output.
    w.setting.Override = 0;
    // All five rows go back to Waiting; with Override 0 each finds its own output and ends
    // AlreadyDone without a second tool run.
    EXPECT_EQ(w.jobs.Model()->RequeueRows({0, 1, 2, 3, 4}), 5);
    w.scheduler->OnStartMerge();
    w.WaitRunEnd(2);
    for (int i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(w.StatusOf(w.ids[i]), JobStatus::AlreadyDone()) << i;
        EXPECT_EQ(ToolRuns(folders[i]), 1) << i;
    }
}

// With the folder tree kept, outputs go into the folders below the list's
// common folder, made as needed.
TEST(MergeScheduler, KeptFolderTreeWritesIntoSubfolders)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    // Both jobs are named 01; with KeepFolderTree the common folder scans is left out and each
    // output goes one folder down, made if missing, as out/2019/01.pdf and out/2020/01.pdf.
    const QStringList relative = {"scans/2019/01", "scans/2020/01"};
    QStringList folders;
    for (const QString& r : relative) {
        folders << w.MakeFolder(r);
        w.ids.push_back(w.AddJob("01", folders.back()));
    }
    w.setting.MergeThreadCount = 2;
    w.setting.KeepFolderTree = 1;
    w.scheduler->OnStartMerge();
    w.WaitRunEnd();
    for (int i = 0; i < folders.size(); ++i) {
        const QString output = w.OutDir() + "/" + relative[i].section('/', 1, 1) + "/01.pdf";
        EXPECT_EQ(w.StatusOf(w.ids[i]), JobStatus::Succeeded()) << i;
        EXPECT_EQ(w.OutputOf(w.ids[i]), output);
        EXPECT_TRUE(QFileInfo::exists(output)) << i;
    }
}
