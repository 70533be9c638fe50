#pragma once
#include "common/Clock.h"
#include "common/ThreadFlags.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// One thread that steps the fast progress counts of every running job, one
// value each per kFastCountStep of its clock, shown a few steps' worth at a
// time. A hundred workers each sleeping 10 ms per value would wake the kernel
// ten thousand times a second; this way one thread wakes twenty times a
// second, and a waiting worker not at all. The merge scheduler owns one and
// hands it to its jobs; its thread ends when it goes.
class ProgressClock {
public:
    enum class CountResult { Done, Stopped, Failed };

    // What follows the last value: `begin` runs on the clock's thread one step
    // after it, then the caller waits `length` more, to about a step. Stops
    // are not looked at during the hold: the count is over by then.
    struct Hold {
        std::function<void()> begin;
        Clock::Duration length{};
    };

    explicit ProgressClock(Clock& clock);
    // Ends and joins the thread; no count may be running.
    ~ProgressClock();
    ProgressClock(const ProgressClock&) = delete;
    ProgressClock& operator=(const ProgressClock&) = delete;

    // Calls show(first) at once, then show(first + 1) .. show(last) in order on
    // the clock's thread, about one per step, and returns about one step after
    // show(last), or after the hold. A stop in `flags` is seen before each
    // value (Stopped: no more values shown); Failed when `show` or `hold.begin`
    // threw. Neither may call into the clock. The waiting caller is woken
    // once, at the end.
    CountResult Count(const std::function<void(int)>& show, int first, int last, const ThreadFlagWord& flags,
                      const Hold& hold);
    CountResult Count(const std::function<void(int)>& show, int first, int last, const ThreadFlagWord& flags)
    {
        return Count(show, first, last, flags, Hold{});
    }

private:
    struct Counter;

    void Run();
    Clock::Time NextDue(Clock::Time due) const;
    bool HasRunning() const;
    void StepAll();

    Clock& m_clock;
    ThreadFlagWord m_flags{THREAD_RUNNING}; // the thread's own stop token
    std::mutex m_lock;
    std::condition_variable m_work;
    std::list<Counter> m_counters; // stable addresses: a worker waits on its own
    std::thread m_thread;
};
