#include "merge/ProgressClock.h"

#include "merge/MergeTiming.h"

#include <pthread.h>

#include <algorithm>

namespace {
// Values shown at each wake of the clock's thread. The list presents its rows
// at most every 100 ms, so a person sees the same count whether the values
// arrive one per step or five per five steps; the clock's thread wakes a fifth
// as often, which is most of what a count costs.
constexpr int kStepsPerWake = 5;
} // namespace

struct ProgressClock::Counter {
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
    Clock::Time holdEnd;
    bool ended = false;
    CountResult result = CountResult::Done;
    std::condition_variable endedSignal; // only its own worker waits here

    void Step(Clock::Time now);
    // One step after the last value: the count is done, or its hold begins.
    void StartHold(Clock::Time now);
    void Show();
    void End(CountResult how);
};

ProgressClock::ProgressClock(Clock& clock) : m_clock(clock), m_thread([this] { Run(); }) {}

ProgressClock::~ProgressClock()
{
    {
        std::lock_guard lock(m_lock);
        m_flags.fetch_or(THREAD_STOP);
    }
    m_work.notify_one();
    m_thread.join();
}

ProgressClock::CountResult ProgressClock::Count(const std::function<void(int)>& show, int first, int last,
                                                const ThreadFlagWord& flags, const Hold& hold)
{
    if (IsStopRequested(flags))
        return CountResult::Stopped;
    try {
        show(first);
    } catch (...) {
        return CountResult::Failed;
    }
    std::unique_lock lock(m_lock);
    Counter& counter = m_counters.emplace_back(show, first + 1, last, flags, hold);
    m_work.notify_one();
    counter.endedSignal.wait(lock, [&] { return counter.ended; });
    const CountResult result = counter.result;
    m_counters.remove_if([&](const Counter& c) { return &c == &counter; });
    return result;
}

void ProgressClock::Run()
{
    pthread_setname_np(pthread_self(), "progress-clock");
    std::unique_lock lock(m_lock);
    for (;;) {
        m_work.wait(lock, [this] { return HasRunning() || IsStopRequested(m_flags); });
        Clock::Time due = m_clock.Now();
        while (HasRunning()) {
            lock.unlock();
            due = NextDue(due);
            const bool stepped = m_clock.SleepUntil(due, &m_flags);
            lock.lock();
            if (!stepped)
                break;
            StepAll();
        }
        if (IsStopRequested(m_flags))
            return;
    }
}

// A late wake does not bring a burst of catch-up steps: each value still
// stands for about one step.
Clock::Time ProgressClock::NextDue(Clock::Time due) const
{
    return std::max(due + MergeTiming::kFastCountStep * kStepsPerWake, m_clock.Now());
}

bool ProgressClock::HasRunning() const
{
    return std::any_of(m_counters.begin(), m_counters.end(), [](const Counter& c) { return !c.ended; });
}

// m_lock held.
void ProgressClock::StepAll()
{
    const Clock::Time now = m_clock.Now();
    for (Counter& c : m_counters)
        for (int step = 0; step < kStepsPerWake && !c.ended; ++step)
            c.Step(now);
}

void ProgressClock::Counter::Step(Clock::Time now)
{
    if (holding) {
        if (now >= holdEnd)
            End(CountResult::Done);
    } else if (next > last) {
        StartHold(now);
    } else if (IsStopRequested(*flags)) {
        End(CountResult::Stopped);
    } else {
        Show();
    }
}

void ProgressClock::Counter::StartHold(Clock::Time now)
{
    if (hold->length <= Clock::Duration::zero() && !hold->begin) {
        End(CountResult::Done);
        return;
    }
    try {
        if (hold->begin)
            hold->begin();
    } catch (...) {
        End(CountResult::Failed);
        return;
    }
    holding = true;
    holdEnd = now + hold->length;
}

void ProgressClock::Counter::Show()
{
    try {
        (*show)(next++);
    } catch (...) {
        End(CountResult::Failed);
    }
}

void ProgressClock::Counter::End(CountResult how)
{
    ended = true;
    result = how;
    endedSignal.notify_one();
}
