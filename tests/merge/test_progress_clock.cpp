#include "merge/MergeTiming.h"
#include "merge/ProgressClock.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
struct CountRun {
    std::vector<int> shown;
    ProgressClock::CountResult result = ProgressClock::CountResult::Failed;
    Clock::Duration took{};
};

CountRun RunCount(ProgressClock& progress, Clock& clock, int first, int last, const ThreadFlagWord& flags,
                  const std::function<void(int)>& also = [](int) {})
{
    CountRun run;
    const Clock::Time start = clock.Now();
    run.result = progress.Count(
        [&](int value) {
            run.shown.push_back(value);
            also(value);
        },
        first, last, flags);
    run.took = clock.Now() - start;
    return run;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> values;
    for (int v = first; v <= last; ++v)
        values.push_back(v);
    return values;
}

void WaitFor(const std::function<bool()>& done)
{
    PumpUntil(done, std::numeric_limits<int>::max());
}

// The threads of this process named like the progress clock's.
int ProgressClockThreads()
{
    int count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "progress-clock")
            ++count;
    }
    return count;
}
} // namespace

// Many workers counting at once, started at different moments and from
// different points, each see their own whole count in order, one step apart.
TEST(ProgressClock, ConcurrentCountsEachShowEveryValueInOrder)
{
    struct Case {
        int first;
        Clock::Duration startDelay;
    };
    const std::vector<Case> cases{{0, 0ms}, {0, 7ms}, {40, 3ms}, {97, 15ms}, {100, 1ms}, {20, 30ms}, {0, 55ms}, {60, 12ms}};
    ManualClock clock(ManualClock::Pace::Free);
    ProgressClock progress(clock);
    std::vector<CountRun> runs(cases.size());
    std::vector<std::thread> workers;
    ThreadFlagWord flags{THREAD_RUNNING};
    for (size_t i = 0; i < cases.size(); ++i) {
        workers.emplace_back([&, i] {
            clock.SleepFor(cases[i].startDelay);
            runs[i] = RunCount(progress, clock, cases[i].first, 100, flags);
        });
    }
    for (std::thread& t : workers)
        t.join();

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].result, ProgressClock::CountResult::Done);
        EXPECT_EQ(runs[i].shown, Range(cases[i].first, 100));
        // One step per value after the first, and one after the last. The
        // clock's thread shows five values per wake; a count that joins while
        // the clock stands a little past a wake (the workers' start delays
        // move it on, up to 55 ms) gets its first values at that wake, so the
        // count may end up to that much sooner: two wakes' slack, far from
        // the burst a count that ignored the clock would show.
        const int steps = 100 - cases[i].first + 1;
        EXPECT_GE(runs[i].took, (steps - 1 - 10) * MergeTiming::kFastCountStep);
    }
}

// The values follow the clock: a few steps' worth per wake of the clock's
// thread, none while the clock stands.
TEST(ProgressClock, ValuesComeWithTheTimeOfItsClock)
{
    ManualClock clock(ManualClock::Pace::Held);
    ProgressClock progress(clock);
    ThreadFlagWord flags{THREAD_RUNNING};
    std::mutex lock;
    std::vector<int> shown;
    const auto Shown = [&] {
        std::lock_guard hold(lock);
        return shown;
    };
    std::optional<ProgressClock::CountResult> result;
    std::thread worker([&] {
        result = progress.Count(
            [&](int value) {
                std::lock_guard hold(lock);
                shown.push_back(value);
            },
            0, 12, flags);
    });
    WaitFor([&] { return clock.Sleepers() == 1; });
    EXPECT_EQ(Shown(), Range(0, 0)) << "the first value at once, the next not before a step";
    clock.Advance(5 * MergeTiming::kFastCountStep - 1ms);
    WaitFor([&] { return clock.Sleepers() == 1; });
    EXPECT_EQ(Shown(), Range(0, 0));
    clock.Advance(1ms);
    WaitFor([&] { return clock.Sleepers() == 1; });
    EXPECT_EQ(Shown(), Range(0, 5));
    clock.Advance(5 * MergeTiming::kFastCountStep);
    WaitFor([&] { return clock.Sleepers() == 1; });
    EXPECT_EQ(Shown(), Range(0, 10));
    clock.RunFreely();
    worker.join();
    EXPECT_EQ(result, ProgressClock::CountResult::Done);
    EXPECT_EQ(Shown(), Range(0, 12));
    EXPECT_EQ(clock.Elapsed(), 3 * 5 * MergeTiming::kFastCountStep); // the end comes one step after 12
}

TEST(ProgressClock, StopEndsTheCountBeforeTheNextValue)
{
    ManualClock clock(ManualClock::Pace::Free);
    ProgressClock progress(clock);
    ThreadFlagWord flags{THREAD_RUNNING};
    const CountRun run = RunCount(progress, clock, 0, 100, flags, [&](int value) {
        if (value == 30)
            flags.fetch_or(THREAD_STOP);
    });
    EXPECT_EQ(run.result, ProgressClock::CountResult::Stopped);
    EXPECT_EQ(run.shown, Range(0, 30));

    const CountRun before = RunCount(progress, clock, 0, 100, flags);
    EXPECT_EQ(before.result, ProgressClock::CountResult::Stopped);
    EXPECT_TRUE(before.shown.empty()) << "a stop asked for before the count shows nothing";
}

TEST(ProgressClock, FailingDisplayEndsTheCountAsFailed)
{
    ManualClock clock(ManualClock::Pace::Free);
    ProgressClock progress(clock);
    ThreadFlagWord flags{THREAD_RUNNING};
    for (const int failAt : {0, 5}) {
        const CountRun run = RunCount(progress, clock, 0, 100, flags, [&](int value) {
            if (value == failAt)
                throw std::runtime_error("display");
        });
        EXPECT_EQ(run.result, ProgressClock::CountResult::Failed) << failAt;
        EXPECT_EQ(run.shown, Range(0, failAt));
    }
    // The clock keeps serving counts after a failed one.
    EXPECT_EQ(RunCount(progress, clock, 98, 100, flags).result, ProgressClock::CountResult::Done);
}

// The hold begins one step after the last value, keeps the caller for its time
// without looking at stops, and a failing start of it fails the count.
TEST(ProgressClock, HoldFollowsTheLastValueAndEndsTheCountAfterItsTime)
{
    constexpr Clock::Duration kHold = 300ms;
    ManualClock clock(ManualClock::Pace::Free);
    ProgressClock progress(clock);
    ThreadFlagWord flags{THREAD_RUNNING};
    std::vector<int> shown;
    std::vector<std::string> events;
    Clock::Time begun{};
    const ProgressClock::Hold hold{[&] {
                                       events.push_back("begin after " + std::to_string(shown.back()));
                                       begun = clock.Now();
                                       flags.fetch_or(THREAD_STOP); // seen by nobody: the count is over
                                   },
                                   kHold};
    const auto result = progress.Count([&](int v) { shown.push_back(v); }, 90, 100, flags, hold);
    const Clock::Duration held = clock.Now() - begun;
    EXPECT_EQ(result, ProgressClock::CountResult::Done);
    EXPECT_EQ(shown, Range(90, 100));
    EXPECT_EQ(events, std::vector<std::string>{"begin after 100"});
    EXPECT_GE(held, kHold);
    EXPECT_LE(held, kHold + 5 * MergeTiming::kFastCountStep) << "the hold ends within a wake of its time";

    ThreadFlagWord running{THREAD_RUNNING};
    const ProgressClock::Hold failing{[] { throw std::runtime_error("display"); }, kHold};
    EXPECT_EQ(progress.Count([](int) {}, 99, 100, running, failing), ProgressClock::CountResult::Failed);
}

// The clock's thread belongs to its owner: it runs while the owner lives, also
// between counts, and ends with it.
TEST(ProgressClock, ItsThreadEndsWithItsOwner)
{
    const int before = ProgressClockThreads();
    ManualClock clock(ManualClock::Pace::Held);
    {
        ProgressClock progress(clock);
        WaitFor([&] { return ProgressClockThreads() == before + 1; }); // once it has named itself
        ThreadFlagWord flags{THREAD_RUNNING};
        clock.RunFreely();
        EXPECT_EQ(RunCount(progress, clock, 95, 100, flags).result, ProgressClock::CountResult::Done);
        clock.Hold(); // an owner may go while its clock stands
        EXPECT_EQ(ProgressClockThreads(), before + 1);
    }
    EXPECT_EQ(ProgressClockThreads(), before);
}
