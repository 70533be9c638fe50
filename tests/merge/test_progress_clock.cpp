#include "merge/MergeTiming.h"
#include "merge/ProgressClock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
struct CountRun {
    std::vector<int> shown;
    ProgressClock::CountResult result = ProgressClock::CountResult::Failed;
    qint64 elapsedMs = 0;
};

CountRun RunCount(int first, int last, const ThreadFlagWord& flags,
                  const std::function<void(int)>& also = [](int) {})
{
    CountRun run;
    QElapsedTimer clock;
    clock.start();
    run.result = ProgressClock::Count(
        [&](int value) {
            run.shown.push_back(value);
            also(value);
        },
        first, last, flags);
    run.elapsedMs = clock.elapsed();
    return run;
}

std::vector<int> Range(int first, int last)
{
    std::vector<int> values;
    for (int v = first; v <= last; ++v)
        values.push_back(v);
    return values;
}
} // namespace

// Many workers counting at once, started at different moments and from
// different points, each see their own whole count in order, one step apart.
TEST(ProgressClock, ConcurrentCountsEachShowEveryValueInOrder)
{
    struct Case {
        int first;
        int startDelayMs;
    };
    const std::vector<Case> cases{{0, 0}, {0, 7}, {40, 3}, {97, 15}, {100, 1}, {20, 30}, {0, 55}, {60, 12}};
    std::vector<CountRun> runs(cases.size());
    std::vector<std::thread> workers;
    ThreadFlagWord flags{THREAD_RUNNING};
    for (size_t i = 0; i < cases.size(); ++i) {
        workers.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(cases[i].startDelayMs));
            runs[i] = RunCount(cases[i].first, 100, flags);
        });
    }
    for (std::thread& t : workers)
        t.join();

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].result, ProgressClock::CountResult::Done);
        EXPECT_EQ(runs[i].shown, Range(cases[i].first, 100));
        // One step per value after the first, and one after the last.
        const int steps = 100 - cases[i].first + 1;
        EXPECT_GE(runs[i].elapsedMs, (steps - 1) * MergeTiming::kFastCountStepMs);
    }
}

TEST(ProgressClock, StopEndsTheCountBeforeTheNextValue)
{
    ThreadFlagWord flags{THREAD_RUNNING};
    const CountRun run = RunCount(0, 100, flags, [&](int value) {
        if (value == 30)
            flags.fetch_or(THREAD_STOP);
    });
    EXPECT_EQ(run.result, ProgressClock::CountResult::Stopped);
    EXPECT_EQ(run.shown, Range(0, 30));

    const CountRun before = RunCount(0, 100, flags);
    EXPECT_EQ(before.result, ProgressClock::CountResult::Stopped);
    EXPECT_TRUE(before.shown.empty()) << "a stop asked for before the count shows nothing";
}

TEST(ProgressClock, FailingDisplayEndsTheCountAsFailed)
{
    ThreadFlagWord flags{THREAD_RUNNING};
    for (const int failAt : {0, 5}) {
        const CountRun run = RunCount(0, 100, flags, [&](int value) {
            if (value == failAt)
                throw std::runtime_error("display");
        });
        EXPECT_EQ(run.result, ProgressClock::CountResult::Failed) << failAt;
        EXPECT_EQ(run.shown, Range(0, failAt));
    }
    // The clock keeps serving counts after a failed one.
    EXPECT_EQ(RunCount(98, 100, flags).result, ProgressClock::CountResult::Done);
}

// The hold begins one step after the last value, keeps the caller for its time
// without looking at stops, and a failing start of it fails the count.
TEST(ProgressClock, HoldFollowsTheLastValueAndEndsTheCountAfterItsTime)
{
    constexpr int kHoldMs = 300;
    ThreadFlagWord flags{THREAD_RUNNING};
    std::vector<int> shown;
    std::vector<std::string> events;
    QElapsedTimer sinceBegin;
    const ProgressClock::Hold hold{[&] {
                                       events.push_back("begin after " + std::to_string(shown.back()));
                                       sinceBegin.start();
                                       flags.fetch_or(THREAD_STOP); // seen by nobody: the count is over
                                   },
                                   kHoldMs};
    const auto result = ProgressClock::Count([&](int v) { shown.push_back(v); }, 90, 100, flags, hold);
    const qint64 held = sinceBegin.elapsed();
    EXPECT_EQ(result, ProgressClock::CountResult::Done);
    EXPECT_EQ(shown, Range(90, 100));
    EXPECT_EQ(events, std::vector<std::string>{"begin after 100"});
    EXPECT_GE(held, kHoldMs - 1);
    EXPECT_LT(held, kHoldMs + 1000) << "the hold ends about on time";

    ThreadFlagWord running{THREAD_RUNNING};
    const ProgressClock::Hold failing{[] { throw std::runtime_error("display"); }, kHoldMs};
    EXPECT_EQ(ProgressClock::Count([](int) {}, 99, 100, running, failing), ProgressClock::CountResult::Failed);
}
