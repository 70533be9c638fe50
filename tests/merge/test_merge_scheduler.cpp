#include "MergeTestKit.h"

#include "common/AppClock.h"
#include "common/PathCodec.h"
#include "merge/MergeScheduler.h"
#include "merge/MergeTiming.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace MergeTestKit;

namespace {
struct SchedulerWorld : World {
    SchedulerWorld()
    {
        QObject::connect(scheduler.get(), &MergeScheduler::SlotStarted, scheduler.get(), [this](int slot) {
            started.push_back(slot);
            startTimes.push_back(clock.elapsed());
        });
        clock.start();
    }
    ~SchedulerWorld() { scheduler.reset(); } // before the list it uses

    // Runs to the end of the run; false on a timeout.
    bool WaitRunEnd(int timeoutMs = 60000)
    {
        return PumpUntil([this] { return !scheduler->IsRunning() && finished.count() > 0; }, timeoutMs);
    }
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

    ThreadFlagWord importFlags{0};
    std::unique_ptr<MergeScheduler> scheduler =
        std::make_unique<MergeScheduler>(jobs.SharedStore(), settingOwner, statusOwner, importFlags);
    QSignalSpy finished{scheduler.get(), &MergeScheduler::RunFinished};
    QSignalSpy shutdownAsked{scheduler.get(), &MergeScheduler::ShutdownPromptRequested};
    std::vector<int> started;
    std::vector<qint64> startTimes;
    std::vector<JobId> ids;
    QElapsedTimer clock;
};

class MergeSchedulerTest : public ::testing::Test {
protected:
    void TearDown() override { MergeTiming::SetSpeedFactorForTesting(1); }
};

const QString kEnded = QStringLiteral("处理结束  ");
const QString kEndedByStop = QStringLiteral("处理结束！！  ");
const QString kRunOver = QStringLiteral("合并已全部结束  ");
} // namespace

TEST_F(MergeSchedulerTest, StartIsRefusedWithoutRowsOrOutputFolder)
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
    ASSERT_TRUE(w.WaitRunEnd());
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
}

TEST_F(MergeSchedulerTest, StartsOneWorkerPerRowAtMostTheCountStaggeredWithoutBlocking)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(3);
    w.setting.MergeThreadCount = 5;

    QElapsedTimer call;
    call.start();
    ASSERT_EQ(w.scheduler->OnStartMerge(), MergeScheduler::StartResult::Started);
    EXPECT_LT(call.elapsed(), 50); // the window stays responsive during the stagger
    ASSERT_TRUE(w.WaitRunEnd());

    EXPECT_EQ(w.started, (std::vector<int>{0, 1, 2}));
    EXPECT_GE(w.startTimes[1] - w.startTimes[0], 90);
    EXPECT_GE(w.startTimes[2] - w.startTimes[1], 90);
    EXPECT_EQ(w.finished.count(), 1);
    EXPECT_EQ(w.shutdownAsked.count(), 0);
}

TEST_F(MergeSchedulerTest, StoredCountZeroStillRunsOneWorker)
{
    MergeTiming::SetSpeedFactorForTesting(5);
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(3);
    w.setting.MergeThreadCount = 0;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(w.WaitRunEnd());
    EXPECT_EQ(w.started, std::vector<int>{0});
    for (JobId id : w.ids)
        EXPECT_EQ(w.StatusOf(id), JobStatus::Succeeded());
}

// Real time steps: every job shows its two seconds of progress.
TEST_F(MergeSchedulerTest, TwoWorkersMergeEachOfTenRowsExactlyOnce)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(10);
    w.setting.MergeThreadCount = 2;

    w.scheduler->OnStartMerge();
    ASSERT_TRUE(w.WaitRunEnd());

    EXPECT_EQ(w.started, (std::vector<int>{0, 1}));
    const QStringList log = w.LogTexts();
    for (int i = 0; i < folders.size(); ++i) {
        const QString name = "F" + QString::number(i);
        EXPECT_EQ(ToolRuns(folders[i]), 1) << i;
        EXPECT_EQ(w.StatusOf(w.ids[i]), JobStatus::Succeeded());
        EXPECT_EQ(w.OutputOf(w.ids[i]), w.OutDir() + "/" + name + ".pdf");
        const qsizetype taken = log.indexOf("正在合并处理文档 " + name + " ");
        ASSERT_GE(taken, 0) << i;
        EXPECT_GT(log.indexOf(name + " 处理成功 "), taken) << i;
    }
    EXPECT_EQ(log.count(kEnded), 2);
    EXPECT_EQ(log.count(kRunOver), 1);
    EXPECT_EQ(log.back(), kRunOver);
    EXPECT_EQ(w.finished.count(), 1);
}

TEST_F(MergeSchedulerTest, HundredWorkersOverThreeHundredRowsMergeEachRowOnce)
{
    MergeTiming::SetSpeedFactorForTesting(5);
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(300);
    w.setting.MergeThreadCount = 250; // more than there are slots

    w.scheduler->OnStartMerge();
    ASSERT_TRUE(w.WaitRunEnd(120000));

    EXPECT_EQ(w.started.size(), 100u);
    EXPECT_EQ(*std::max_element(w.started.begin(), w.started.end()), 99);
    int mergedTwice = 0, missed = 0;
    for (int i = 0; i < folders.size(); ++i) {
        const int runs = ToolRuns(folders[i]);
        mergedTwice += runs > 1;
        missed += runs == 0 || w.StatusOf(w.ids[i]) != JobStatus::Succeeded();
    }
    EXPECT_EQ(mergedTwice, 0);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(w.LogCount(kEnded), 100);
    EXPECT_EQ(w.LogCount(kRunOver), 1);
}

TEST_F(MergeSchedulerTest, EachResultReachesItsRowAndTheLog)
{
    MergeTiming::SetSpeedFactorForTesting(4);
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.setting.MergeThreadCount = 1;
    w.ids.push_back(w.AddJob("Good", w.MakeFolder("Good")));
    w.ids.push_back(w.AddJob("Empty", w.MakeFolder("Empty", 2, "write=0\n")));
    w.ids.push_back(w.AddJob("Old", w.MakeFolder("Old")));
    ASSERT_TRUE(WriteAll(w.OutDir() + "/Old.pdf", "old"));

    w.scheduler->OnStartMerge();
    ASSERT_TRUE(w.WaitRunEnd());

    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Failed());
    EXPECT_EQ(w.OutputOf(w.ids[1]), QString());
    EXPECT_EQ(w.StatusOf(w.ids[2]), JobStatus::AlreadyDone());
    EXPECT_EQ(w.LogTexts(), (QStringList{"正在合并处理文档 Good ", "Good 处理成功 ",
                                         "正在合并处理文档 Empty ", "Empty 未知错误 ", "Empty 处理失败 ",
                                         "正在合并处理文档 Old ", "Old " + w.OutDir() + "/Old.pdf 已经存在",
                                         "Old 已经处理 ", kEnded, kRunOver}));
}

TEST_F(MergeSchedulerTest, MissingToolFailsEveryJobAndTheRunGoesOn)
{
    SchedulerWorld w; // no tool installed
    w.Folders(2);
    w.setting.MergeThreadCount = 1;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(w.WaitRunEnd());
    EXPECT_EQ(w.LogTexts(), (QStringList{"正在合并处理文档 F0 ", "F0 Merge组件丢失 ", "F0 处理失败 ",
                                         "正在合并处理文档 F1 ", "F1 Merge组件丢失 ", "F1 处理失败 ", kEnded,
                                         kRunOver}));
    EXPECT_EQ(w.History(w.ids[0]),
              (QStringList{JobStatus::Waiting(), JobStatus::Taken(), JobStatus::ToolMissing(), JobStatus::Failed()}));
}

TEST_F(MergeSchedulerTest, SecondStartDuringARunUsesOnlyFreeSlots)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(6, "delay_ms=4000\n");
    w.setting.MergeThreadCount = 2;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] { return w.started.size() == 2; }));

    w.setting.MergeThreadCount = 5;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] { return w.started.size() == 5; }));
    EXPECT_EQ(w.started, (std::vector<int>{0, 1, 2, 3, 4}));

    w.scheduler->OnStartMerge(); // all of the first five are busy
    QTest::qWait(300);
    EXPECT_EQ(w.started.size(), 5u);

    w.scheduler->OnStopMerge();
    ASSERT_TRUE(w.WaitRunEnd());
    EXPECT_EQ(w.LogCount(kEndedByStop), 5);
}

TEST_F(MergeSchedulerTest, StopKillsToolsAndAStartRightAfterSkipsUncollectedSlots)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(4, "partial=1\ndelay_ms=20000\n");
    w.setting.MergeThreadCount = 2;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] {
        return w.StatusOf(w.ids[0]) == JobStatus::Progress(2) && w.StatusOf(w.ids[1]) == JobStatus::Progress(2);
    }));

    w.scheduler->OnStopMerge();
    EXPECT_TRUE(w.importFlags & THREAD_STOP);
    EXPECT_EQ(w.scheduler->OnStartMerge(), MergeScheduler::StartResult::Started);
    EXPECT_EQ(w.started.size(), 2u) << "a slot whose end was not handled yet was started again";
    ASSERT_TRUE(w.WaitRunEnd(5000));

    EXPECT_EQ(w.started.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(w.StatusOf(w.ids[i]).startsWith("完成:")) << w.StatusOf(w.ids[i]).toStdString();
        EXPECT_TRUE(ToolProcessGone(folders[i]));
        EXPECT_FALSE(QFileInfo::exists(w.OutDir() + "/F" + QString::number(i) + ".pdf"));
    }
    EXPECT_EQ(w.StatusOf(w.ids[2]), JobStatus::Waiting());
    EXPECT_EQ(w.LogCount(kEndedByStop), 2);
    EXPECT_EQ(w.LogCount(kRunOver), 1);
    for (int slot = 0; slot < MergeScheduler::MERGE_SLOT_COUNT; ++slot)
        EXPECT_EQ(w.scheduler->SlotFlags(slot).load(), THREAD_STOP) << slot;

    // Once collected, the slots start again and take only the rows still waiting.
    w.setting.MergeThreadCount = 1;
    WriteAll(w.module.File("fake.conf"), "delay_ms=0\n");
    WriteAll(folders[2] + "/fake.conf", "");
    WriteAll(folders[3] + "/fake.conf", "");
    MergeTiming::SetSpeedFactorForTesting(5);
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] { return w.finished.count() == 2 && !w.scheduler->IsRunning(); }));
    EXPECT_EQ(w.StatusOf(w.ids[2]), JobStatus::Succeeded());
    EXPECT_EQ(w.StatusOf(w.ids[3]), JobStatus::Succeeded());
    EXPECT_TRUE(w.StatusOf(w.ids[0]).startsWith("完成:"));
}

TEST_F(MergeSchedulerTest, RowsAppendedDuringARunAreMergedInIt)
{
    MergeTiming::SetSpeedFactorForTesting(4);
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(1, "delay_ms=300\n");
    w.setting.MergeThreadCount = 1;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] { return w.StatusOf(w.ids[0]).startsWith("完成:"); }));

    w.Folders(2, {}, "Late");
    ASSERT_TRUE(w.WaitRunEnd());
    for (JobId id : w.ids)
        EXPECT_EQ(w.StatusOf(id), JobStatus::Succeeded());
    EXPECT_EQ(w.finished.count(), 1);
}

TEST_F(MergeSchedulerTest, IntervalCountsDownOnTheAppClockWithoutLogging)
{
    MergeTiming::SetSpeedFactorForTesting(4);
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(1);
    w.setting.MergeThreadCount = 1;
    w.setting.Interval = 3;
    w.scheduler->OnStartMerge();

    for (int left = 3; left >= 1; --left) {
        const QString text = QStringLiteral("执行间隔： (%1)秒 ").arg(left);
        ASSERT_TRUE(PumpUntil([&] { return w.status.Text() == text; }, 5000)) << left;
        EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Taken());
        QTest::qWait(150); // the countdown does not move without the clock
        EXPECT_EQ(w.status.Text(), text);
        g_appClock += 1;
    }
    ASSERT_TRUE(w.WaitRunEnd());
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
    for (const QString& line : w.LogTexts())
        EXPECT_FALSE(line.contains("执行间隔")) << line.toStdString();
}

TEST_F(MergeSchedulerTest, NoPauseForIntervalZeroOrAValueReadingNegative)
{
    MergeTiming::SetSpeedFactorForTesting(5);
    for (const unsigned interval : {0u, 0xFFFFFFFFu}) {
        SchedulerWorld w;
        ASSERT_TRUE(w.InstallTool());
        w.Folders(1);
        w.setting.Interval = interval;
        w.scheduler->OnStartMerge();
        ASSERT_TRUE(w.WaitRunEnd(5000)) << interval;
        for (const QString& text : w.StatusTexts())
            EXPECT_FALSE(text.contains("执行间隔")) << interval;
    }
}

TEST_F(MergeSchedulerTest, StopDuringThePauseStillEndsTheRunAndAsksForShutdown)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(2);
    w.setting.MergeThreadCount = 1;
    w.setting.Interval = 100;
    w.setting.ShutdownWindows = 1;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] { return w.status.Text().startsWith("执行间隔："); }));

    w.scheduler->OnStopMerge();
    ASSERT_TRUE(w.WaitRunEnd(2000));
    ASSERT_TRUE(PumpUntil([&] { return w.shutdownAsked.count() == 1; }, 2000));

    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Taken());
    EXPECT_EQ(ToolRuns(folders[0]), 0);
    const QStringList log = w.LogTexts();
    EXPECT_EQ(log.mid(log.size() - 3), (QStringList{kEndedByStop, kRunOver, QStringLiteral("自动关机  ")}));

    // A row left "处理中" is not taken again; the waiting one is.
    w.setting.Interval = 0;
    w.setting.ShutdownWindows = 0;
    MergeTiming::SetSpeedFactorForTesting(5);
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] { return w.finished.count() == 2 && !w.scheduler->IsRunning(); }));
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Taken());
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Succeeded());
    EXPECT_EQ(w.shutdownAsked.count(), 1);
}

TEST_F(MergeSchedulerTest, ListWithNothingWaitingEndsAtOnce)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    for (int i = 0; i < 3; ++i)
        w.AddJob("Done" + QString::number(i), w.MakeFolder("Done" + QString::number(i)), JobState::Succeeded());
    w.setting.MergeThreadCount = 3;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(w.WaitRunEnd());
    QTest::qWait(50);
    EXPECT_EQ(w.LogTexts(), (QStringList{kEnded, kEnded, kEnded, kRunOver}));
    EXPECT_EQ(w.finished.count(), 1);
}

// Results follow the job, not the row index, while rows are sorted and deleted.
TEST_F(MergeSchedulerTest, JobsKeepTheirRowsThroughSortAndDeleteDuringARun)
{
    MergeTiming::SetSpeedFactorForTesting(2);
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(6, "delay_ms=500\n", "J");
    w.setting.MergeThreadCount = 2;
    JobListModel& model = *w.jobs.Model();
    w.scheduler->OnStartMerge();

    ASSERT_TRUE(PumpUntil([&] { return w.StatusOf(w.ids[1]).startsWith("完成:"); }));
    model.SortByColumn(COL_NAME, false);
    const int runningRow = model.RowOf(w.ids[1]);
    const QString deletedName = model.Cell(runningRow, COL_NAME);
    model.RemoveRowAt(runningRow);
    ASSERT_TRUE(PumpUntil([&] { return w.StatusOf(w.ids[3]).startsWith("完成:"); }));
    model.SortByColumn(COL_STATUS, true);
    model.RemoveRowAt(0);
    ASSERT_TRUE(w.WaitRunEnd());

    EXPECT_EQ(deletedName, "J1");
    EXPECT_EQ(ToolRuns(folders[1]), 1); // it ran, then lost its row
    EXPECT_EQ(model.RowOf(w.ids[1]), -1);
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

TEST_F(MergeSchedulerTest, DestroyingTheSchedulerMidRunStopsAndJoinsEveryWorker)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList folders = w.Folders(3, "delay_ms=20000\n");
    w.setting.MergeThreadCount = 3;
    w.setting.ShutdownWindows = 1;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] { return w.StatusOf(w.ids[2]).startsWith("完成:"); }));

    QElapsedTimer clock;
    clock.start();
    w.scheduler.reset();
    EXPECT_LT(clock.elapsed(), 3000);
    for (const QString& folder : folders)
        EXPECT_TRUE(ToolProcessGone(folder));
    EXPECT_EQ(w.LogCount(kEndedByStop), 3);
    EXPECT_EQ(w.LogCount(kRunOver), 0); // closing reports no end of run
    EXPECT_EQ(w.shutdownAsked.count(), 0);
}

TEST_F(MergeSchedulerTest, StopAndWaitReturnsOnceAllWorkersEnded)
{
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    w.Folders(2, "delay_ms=20000\n");
    w.setting.MergeThreadCount = 2;
    w.scheduler->OnStartMerge();
    // The second start is still pending for 100 ms: the stop drops it.
    ASSERT_EQ(w.started.size(), 1u);
    EXPECT_TRUE(w.scheduler->StopAndWait(5000));
    EXPECT_FALSE(w.scheduler->IsRunning());
    QTest::qWait(200);
    EXPECT_EQ(w.started.size(), 1u);
}

// 完成关机 is read when the run ends, not when it starts: a user who ticks or
// unticks it during a long run gets what the box shows at the end.
TEST_F(MergeSchedulerTest, ShutdownSettingIsReadAtTheEndOfTheRun)
{
    for (const int atStart : {0, 1}) {
        SCOPED_TRACE(atStart);
        SchedulerWorld w;
        ASSERT_TRUE(w.InstallTool());
        w.Folders(1, "delay_ms=300\n");
        w.setting.MergeThreadCount = 1;
        w.setting.ShutdownWindows = atStart;
        w.scheduler->OnStartMerge();
        ASSERT_TRUE(PumpUntil([&] { return w.StatusOf(w.ids[0]).startsWith("完成:"); }));
        w.setting.ShutdownWindows = 1 - atStart;
        ASSERT_TRUE(w.WaitRunEnd());
        QTest::qWait(50);
        EXPECT_EQ(w.shutdownAsked.count(), 1 - atStart);
        EXPECT_EQ(w.LogCount(QStringLiteral("自动关机  ")), 1 - atStart);
    }
}

TEST_F(MergeSchedulerTest, DestroyingEndsWithinItsBoundWhenAWorkerDoesNotStop)
{
    SchedulerWorld w;
    w.Folders(2);
    w.setting.MergeThreadCount = 2;
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<int>>(0);
    // A job that ignores the stop mark until it is released.
    w.scheduler->SetJobRunner([release, entered](const MergeJobContext&) {
        ++*entered;
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return MergeOutcome{MergeResult::Ok, QStringLiteral("/nowhere.pdf"), QString()};
    });
    ASSERT_EQ(w.scheduler->OnStartMerge(), MergeScheduler::StartResult::Started);
    ASSERT_TRUE(PumpUntil([&] { return entered->load() == 2; }, 10000));
    std::thread releaser([release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        *release = true;
    });

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(w.scheduler->StopAndWait(300));
    w.scheduler.reset();
    EXPECT_LT(clock.elapsed(), 1500) << "closing waited for workers past its bound";

    // The workers left behind finish against the store and reporter they hold.
    releaser.join();
    ASSERT_TRUE(PumpUntil([&] { return w.StatusTexts().count(kEndedByStop) == 2; }, 10000));
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Succeeded());
    EXPECT_EQ(w.finished.count(), 0) << "a run ended by closing reports no end";
}

// Rows a stop interrupted (in the pause or while the tool ran) are no longer
// held by any worker, so they can be put back and merged by the next run.
TEST_F(MergeSchedulerTest, RowsInterruptedByAStopCanBeRequeuedAndMergedAgain)
{
    const struct {
        const char* where;
        QByteArray conf;
        unsigned interval;
        std::function<bool(const QString& status, const QString& line)> reached;
        QString leftAs;
    } cases[] = {
        {"tool running", "partial=1\ndelay_ms=20000\n", 0,
         [](const QString& status, const QString&) { return status.startsWith("完成:"); }, "完成:"},
        {"in the pause", "", 100,
         [](const QString&, const QString& line) { return line.startsWith("执行间隔："); }, JobStatus::Taken()},
    };
    for (const auto& c : cases) {
        MergeTiming::SetSpeedFactorForTesting(1);
        SchedulerWorld w;
        ASSERT_TRUE(w.InstallTool());
        const QStringList folders = w.Folders(1, c.conf);
        w.setting.MergeThreadCount = 1;
        w.setting.Interval = c.interval;
        w.scheduler->OnStartMerge();
        ASSERT_TRUE(PumpUntil([&] { return c.reached(w.StatusOf(w.ids[0]), w.status.Text()); }, 30000)) << c.where;

        w.scheduler->OnStopMerge();
        ASSERT_TRUE(w.WaitRunEnd(5000)) << c.where;
        EXPECT_TRUE(w.StatusOf(w.ids[0]).startsWith(c.leftAs)) << c.where;
        EXPECT_FALSE(w.jobs.Store().IsHeld(0)) << c.where << ": the stopped worker still holds its row";

        EXPECT_EQ(w.jobs.Model()->RequeueRows({0}), 1) << c.where;
        EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Waiting()) << c.where;
        WriteAll(folders[0] + "/fake.conf", "");
        w.setting.Interval = 0;
        MergeTiming::SetSpeedFactorForTesting(5);
        w.scheduler->OnStartMerge();
        ASSERT_TRUE(PumpUntil([&] { return w.finished.count() == 2 && !w.scheduler->IsRunning(); })) << c.where;
        EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded()) << c.where;
    }
}

// During a run, a requeued row below the worker is taken by it; the row the
// worker is merging is left alone and merged once.
TEST_F(MergeSchedulerTest, ARowRequeuedDuringARunIsMergedInItButTheOneBeingMergedIsLeftAlone)
{
    MergeTiming::SetSpeedFactorForTesting(4);
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList busy = w.Folders(1, "delay_ms=600\n", "Busy");
    const QString failed = w.MakeFolder("Failed");
    w.ids.push_back(w.AddJob("Failed", failed, JobState::Failed()));
    w.setting.MergeThreadCount = 1;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] { return w.StatusOf(w.ids[0]).startsWith("完成:"); }));

    EXPECT_EQ(w.jobs.Model()->RequeueRows({0, 1}), 1);
    EXPECT_TRUE(w.StatusOf(w.ids[0]).startsWith("完成:"));
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Waiting());

    ASSERT_TRUE(w.WaitRunEnd());
    EXPECT_EQ(w.StatusOf(w.ids[0]), JobStatus::Succeeded());
    EXPECT_EQ(w.StatusOf(w.ids[1]), JobStatus::Succeeded());
    EXPECT_EQ(ToolRuns(busy[0]), 1);
    EXPECT_EQ(ToolRuns(failed), 1);
    EXPECT_EQ(w.finished.count(), 1);
}

// Folders of one name under different parents, merged into one output folder:
// each writes a file of its own, shown before the run, and a second run with
// overwriting off finds each job's own output.
TEST_F(MergeSchedulerTest, FoldersOfOneNameWriteOutputsOfTheirOwn)
{
    MergeTiming::SetSpeedFactorForTesting(5);
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList relative = {"2019/01", "2020/01", "A组/folder1", "B/folder1", "C/02"};
    QStringList folders;
    for (const QString& r : relative) {
        folders << w.MakeFolder(r);
        w.ids.push_back(w.AddJob(r.section('/', -1), folders.back()));
    }
    const QStringList expected = {"01 (2019).pdf", "01 (2020).pdf", "folder1 (A组).pdf", "folder1 (B).pdf", "02.pdf"};
    w.setting.MergeThreadCount = 5;
    w.setting.Override = 1;
    // The output cells as they stand when the first job is taken.
    std::map<JobId, QString> shownAtFirstTake;
    bool taken = false;
    std::mutex lock;
    w.jobs.Store().SetCellObserver([&](JobId id, int column, const QString& text) {
        std::lock_guard hold(lock);
        if (column == COL_STATUS && text == JobStatus::Taken())
            taken = true;
        if (column == COL_OUTPUT && !taken)
            shownAtFirstTake[id] = text;
    });

    w.scheduler->OnStartMerge();
    ASSERT_TRUE(w.WaitRunEnd());
    for (int i = 0; i < folders.size(); ++i)
        EXPECT_EQ(shownAtFirstTake[w.ids[i]], w.OutDir() + "/" + expected[i]) << "shown before the run";
    for (int i = 0; i < folders.size(); ++i) {
        const QString output = w.OutDir() + "/" + expected[i];
        EXPECT_EQ(w.StatusOf(w.ids[i]), JobStatus::Succeeded()) << i;
        EXPECT_EQ(w.OutputOf(w.ids[i]), output) << i;
        EXPECT_EQ(ReadAll(folders[i] + "/fake.runs"), EncodePath(output) + "\n") << i;
        EXPECT_TRUE(QFileInfo::exists(output)) << i;
    }
    EXPECT_EQ(QDir(w.OutDir()).entryList(QDir::Files).size(), folders.size());

    // The same list again, overwriting off: every job finds its own output.
    w.setting.Override = 0;
    EXPECT_EQ(w.jobs.Model()->RequeueRows({0, 1, 2, 3, 4}), 5);
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(PumpUntil([&] { return w.finished.count() == 2 && !w.scheduler->IsRunning(); }));
    for (int i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(w.StatusOf(w.ids[i]), JobStatus::AlreadyDone()) << i;
        EXPECT_EQ(ToolRuns(folders[i]), 1) << i;
    }
}

// With the folder tree kept, outputs go into the folders below the list's
// common folder, made as needed.
TEST_F(MergeSchedulerTest, KeptFolderTreeWritesIntoSubfolders)
{
    MergeTiming::SetSpeedFactorForTesting(5);
    SchedulerWorld w;
    ASSERT_TRUE(w.InstallTool());
    const QStringList relative = {"scans/2019/01", "scans/2020/01"};
    QStringList folders;
    for (const QString& r : relative) {
        folders << w.MakeFolder(r);
        w.ids.push_back(w.AddJob("01", folders.back()));
    }
    w.setting.MergeThreadCount = 2;
    w.setting.KeepFolderTree = 1;
    w.scheduler->OnStartMerge();
    ASSERT_TRUE(w.WaitRunEnd());
    for (int i = 0; i < folders.size(); ++i) {
        const QString output = w.OutDir() + "/" + relative[i].section('/', 1, 1) + "/01.pdf";
        EXPECT_EQ(w.StatusOf(w.ids[i]), JobStatus::Succeeded()) << i;
        EXPECT_EQ(w.OutputOf(w.ids[i]), output);
        EXPECT_TRUE(QFileInfo::exists(output)) << i;
    }
}
