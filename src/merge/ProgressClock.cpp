#include "merge/ProgressClock.h"

#include "merge/MergeTiming.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace ProgressClock {
namespace {
using Clock = std::chrono::steady_clock;

struct Counter {
    Counter(const std::function<void(int)>& show, int next, int last, const ThreadFlagWord& flags)
        : show(&show), next(next), last(last), flags(&flags)
    {
    }
    const std::function<void(int)>* show;
    int next;
    int last;
    const ThreadFlagWord* flags;
    bool ended = false;
    CountResult result = CountResult::Done;
    std::condition_variable endedSignal; // only its own worker waits here
};

class Ticker {
public:
    Ticker() { std::thread([this] { Run(); }).detach(); }

    CountResult Count(const std::function<void(int)>& show, int first, int last, const ThreadFlagWord& flags)
    {
        std::unique_lock lock(m_lock);
        Counter& counter = m_counters.emplace_back(show, first, last, flags);
        m_work.notify_one();
        counter.endedSignal.wait(lock, [&] { return counter.ended; });
        const CountResult result = counter.result;
        m_counters.remove_if([&](const Counter& c) { return &c == &counter; });
        return result;
    }

private:
    void Run()
    {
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

    // A late tick does not bring a burst of catch-up steps: each value still
    // stands for about one step.
    static Clock::time_point NextDue(Clock::time_point due)
    {
        const auto step = std::chrono::milliseconds(MergeTiming::Scaled(MergeTiming::kFastCountStepMs));
        return std::max(due + step, Clock::now());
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
        for (Counter& c : m_counters) {
            if (c.ended)
                continue;
            if (c.next > c.last)
                End(c, CountResult::Done);
            else if (IsStopRequested(*c.flags))
                End(c, CountResult::Stopped);
            else
                Show(c);
        }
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

CountResult Count(const std::function<void(int)>& show, int first, int last, const ThreadFlagWord& flags)
{
    if (IsStopRequested(flags))
        return CountResult::Stopped;
    try {
        show(first);
    } catch (...) {
        return CountResult::Failed;
    }
    return SharedTicker().Count(show, first + 1, last, flags);
}

} // namespace ProgressClock
