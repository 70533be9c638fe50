#include "merge/ProgressClock.h"

#include "merge/MergeTiming.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace ProgressClock {
namespace {
using Clock = std::chrono::steady_clock;

// Values shown at each wake of the clock's thread. The list presents its rows
// at most every 100 ms, so a person sees the same count whether the values
// arrive one per step or five per five steps; the clock's thread wakes a fifth
// as often, which is most of what a count costs.
constexpr int kStepsPerWake = 5;

struct Counter {
    Counter(const std::function<void(int)>& show, int next, int last, const ThreadFlagWord& flags, const Hold& hold)
        : show(&show), next(next), last(last), flags(&flags), hold(&hold)
    {
    }
    const std::function<void(int)>* show;
    int next;
    int last;
    const ThreadFlagWord* flags;
    const Hold* hold;
    bool holding = false;
    Clock::time_point holdEnd;
    bool ended = false;
    CountResult result = CountResult::Done;
    std::condition_variable endedSignal; // only its own worker waits here
};

class Ticker {
public:
    Ticker() { std::thread([this] { Run(); }).detach(); }

    CountResult Count(const std::function<void(int)>& show, int first, int last, const ThreadFlagWord& flags,
                      const Hold& hold)
    {
        std::unique_lock lock(m_lock);
        Counter& counter = m_counters.emplace_back(show, first, last, flags, hold);
        m_work.notify_one();
        counter.endedSignal.wait(lock, [&] { return counter.ended; });
        const CountResult result = counter.result;
        m_counters.remove_if([&](const Counter& c) { return &c == &counter; });
        return result;
    }

private:
    void Run()
    {
        pthread_setname_np(pthread_self(), "progress-clock");
        std::unique_lock lock(m_lock);
        for (;;) {
            m_work.wait(lock, [this] { return HasRunning(); });
            Clock::time_point due = Clock::now();
            while (HasRunning()) {
                lock.unlock();
                due = NextDue(due);
                std::this_thread::sleep_until(due);
                lock.lock();
                StepAll();
            }
        }
    }

    // A late wake does not bring a burst of catch-up steps: each value still
    // stands for about one step.
    static Clock::time_point NextDue(Clock::time_point due)
    {
        const auto wake = std::chrono::milliseconds(MergeTiming::Scaled(MergeTiming::kFastCountStepMs) * kStepsPerWake);
        return std::max(due + wake, Clock::now());
    }

    bool HasRunning() const
    {
        for (const Counter& c : m_counters)
            if (!c.ended)
                return true;
        return false;
    }

    // m_lock held.
    void StepAll()
    {
        const Clock::time_point now = Clock::now();
        for (Counter& c : m_counters)
            for (int step = 0; step < kStepsPerWake && !c.ended; ++step)
                Step(c, now);
    }

    static void Step(Counter& c, Clock::time_point now)
    {
        if (c.holding) {
            if (now >= c.holdEnd)
                End(c, CountResult::Done);
        } else if (c.next > c.last) {
            StartHold(c, now);
        } else if (IsStopRequested(*c.flags)) {
            End(c, CountResult::Stopped);
        } else {
            Show(c);
        }
    }

    // One step after the last value: the count is done, or its hold begins.
    static void StartHold(Counter& c, Clock::time_point now)
    {
        if (c.hold->milliseconds <= 0 && !c.hold->begin) {
            End(c, CountResult::Done);
            return;
        }
        try {
            if (c.hold->begin)
                c.hold->begin();
        } catch (...) {
            End(c, CountResult::Failed);
            return;
        }
        c.holding = true;
        c.holdEnd = now + std::chrono::milliseconds(c.hold->milliseconds);
    }

    static void Show(Counter& c)
    {
        try {
            (*c.show)(c.next++);
        } catch (...) {
            End(c, CountResult::Failed);
        }
    }

    static void End(Counter& c, CountResult result)
    {
        c.ended = true;
        c.result = result;
        c.endedSignal.notify_one();
    }

    std::mutex m_lock;
    std::condition_variable m_work;
    std::list<Counter> m_counters; // stable addresses: a worker waits on its own
};

// Never destroyed: workers left running at exit may still be counting.
Ticker& SharedTicker()
{
    static Ticker* ticker = new Ticker;
    return *ticker;
}
} // namespace

CountResult Count(const std::function<void(int)>& show, int first, int last, const ThreadFlagWord& flags,
                  const Hold& hold)
{
    if (IsStopRequested(flags))
        return CountResult::Stopped;
    try {
        show(first);
    } catch (...) {
        return CountResult::Failed;
    }
    return SharedTicker().Count(show, first + 1, last, flags, hold);
}

} // namespace ProgressClock
