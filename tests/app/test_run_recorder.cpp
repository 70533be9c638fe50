/*
 * Tests that RunRecorder turns a run's job endings into the batch exit status and the stopped
 * count, and that ProgressLine::Compose renders its figures as text. Ends passes each ending
 * straight to OnJobEnded inside a context built on a fresh job row, so no merge runs. A null
 * outcome is counted as a stopped job.
 */
#include "app/CommandLine.h"
#include "app/ProgressLine.h"
#include "app/RunRecorder.h"
#include "app/StatusLine.h"
#include "common/Clock.h"
#include "joblist/JobStore.h"
#include "merge/ProgressClock.h"
#include "settings/SettingStruct.h"

#include <gtest/gtest.h>

namespace {

// Jobs ending as the workers report them, without running any.
struct Ends {
    JobStore jobs;
    StatusLine status;
    SettingStruct setting;
    ThreadFlagWord flags{THREAD_RUNNING};
    ManualClock clock;
    ProgressClock progress{clock};
    RunRecorder recorder;

    void End(MergeResult result, const QString& failureCode = {})
    {
        MergeOutcome outcome;
        outcome.result = result;
        outcome.failureCode = failureCode;
        EndWith(&outcome);
    }
    void Stop() { EndWith(nullptr); }

private:
    void EndWith(const MergeOutcome* outcome)
    {
        // Each ending gets its own row, inserted already taken, so the id placed in the job
        // context names a real row in the store.
        const int row = jobs.InsertJob(QStringLiteral("j"), QStringLiteral("/t/j"), QString(), JobState::Taken());
        const MergeJobContext job{jobs, status, setting, flags, 0, jobs.IdAt(row), QStringLiteral("j"),
                                  QStringLiteral("/t/j"), clock, progress};
        recorder.OnJobEnded(MergeScheduler::JobEnd{job, outcome, Clock::Duration::zero()});
    }
};

TEST(RunRecorder, ExitStatusTellsInputFailuresFromOutsideOnes)
{
    const struct {
        std::vector<std::pair<MergeResult, const char*>> ends;
        int stopped;
        int failedRowsBefore; // rows that showed "处理失败" before this run
        int status;
    } cases[] = {
        {{{MergeResult::Ok, ""}, {MergeResult::Exists, ""}}, 0, 0, BatchExit::kDone},
        {{{MergeResult::Ok, ""}}, 1, 0, BatchExit::kDone}, // a stop is no failure
        {{{MergeResult::NoOutput, "damaged"}}, 0, 0, BatchExit::kInputFailed},
        {{{MergeResult::UnsafeOutput, ""}}, 0, 0, BatchExit::kInputFailed},
        {{{MergeResult::ToolMissing, ""}, {MergeResult::ToolMissing, ""}}, 0, 0, BatchExit::kOutsideFailed},
        {{{MergeResult::NoOutput, "disk-full"}, {MergeResult::Ok, ""}}, 0, 0, BatchExit::kOutsideFailed},
        {{{MergeResult::NoOutput, "output-unwritable"}, {MergeResult::NoOutput, "not-pdf"}}, 0, 0,
         BatchExit::kInputFailed}, // an input failure wins: a retry alone will not help
        {{{MergeResult::NoOutput, "write-failed"}}, 0, 1, BatchExit::kInputFailed},
        {{}, 0, 0, BatchExit::kDone},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        Ends ends;
        // Failures from earlier runs count too: with one earlier failed row, a lone write-failed
        // ending is expected to give kInputFailed.
        int failed = c.failedRowsBefore;
        for (const auto& [result, code] : c.ends) {
            ends.End(result, QString::fromLatin1(code));
            // The failed count passed to ExitStatus adds each ending other than Ok and Exists to
            // the earlier failed rows; for example, disk-full followed by Ok gives 1.
            failed += (result != MergeResult::Ok && result != MergeResult::Exists) ? 1 : 0;
        }
        for (int i = 0; i < c.stopped; ++i)
            ends.Stop();
        EXPECT_EQ(ends.recorder.ExitStatus(failed), c.status);
        EXPECT_EQ(ends.recorder.Tally().stopped, c.stopped);
    }
}

TEST(ProgressLine, SaysDoneFailedRateAndTimeLeft)
{
    // The figures read as done, total, failed and elapsed seconds. For example, 10 jobs in 5 s
    // gives 2.00 jobs/s, and the 90 left take 45 s. 1000 jobs in 20 s gives 50.0 jobs/s, and 99000
    // / 50 = 1980 s, shown as 0:33:00. With nothing done, no rate or time appears. With all done,
    // the elapsed 125 s shows as 0:02:05 in all.
    const struct {
        ProgressLine::Figures figures;
        const char* text;
    } cases[] = {
        {{0, 100, 0, 0.0}, "0/100 done, 0 failed"},
        {{0, 100, 0, 5.0}, "0/100 done, 0 failed"},
        {{10, 100, 1, 5.0}, "10/100 done, 1 failed, 2.00 jobs/s, 0:00:45 left"},
        {{1000, 100000, 3, 20.0}, "1000/100000 done, 3 failed, 50.0 jobs/s, 0:33:00 left"},
        {{1, 10000, 0, 1.0}, "1/10000 done, 0 failed, 1.00 jobs/s, 2:46:39 left"},
        {{100, 100, 0, 125.0}, "100/100 done, 0 failed, 0.80 jobs/s, 0:02:05 in all"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressLine::Compose(c.figures).toStdString(), c.text);
}

} // namespace
