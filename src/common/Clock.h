#pragma once
#include "common/ThreadFlags.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>

// The time behind every pause, count and countdown of the program. The program
// runs on a SystemClock (g_appClock, AppClock.h); tests give the engine a
// ManualClock and run it in virtual time.
class Clock {
public:
    using Time = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    // A deadline that never comes.
    static constexpr Time kNever = Time::max();

    virtual ~Clock() = default;

    virtual Time Now() const = 0;

    // Sleeps until `deadline`; false, and sooner, when a stop is asked in
    // `stop` (true when the deadline came first).
    virtual bool SleepUntil(Time deadline, const ThreadFlagWord* stop = nullptr) = 0;
    bool SleepFor(Duration length, const ThreadFlagWord* stop = nullptr) { return SleepUntil(Now() + length, stop); }

    // Waits for something outside the clock: until one of `fds` can be read,
    // `deadline` has come or a stop is asked in `stop`. The caller looks at
    // what it waits for and calls again. Unlike a sleep it never moves a
    // ManualClock's time: what it waits for takes the time it takes.
    virtual void WaitUntil(Time deadline, const ThreadFlagWord* stop, std::span<const int> fds) = 0;

    // The program's seconds: seconds since 1970 (UTC) when the clock was
    // made, counted on from there. The pause before a job and the shutdown
    // countdown measure elapsed seconds as differences of it.
    virtual std::int64_t Seconds() const = 0;
    // One tick of the main window's one-second timer.
    virtual void AdvanceSecond() = 0;

    // Calls `fire` on the thread of `context` once `deadline` has come, unless
    // the alarm is dropped first. Set and dropped on that thread, before
    // `context` goes.
    class Alarm {
    public:
        virtual ~Alarm() = default;
    };
    virtual std::unique_ptr<Alarm> SetAlarm(Time deadline, QObject* context, std::function<void()> fire) = 0;
};

// The machine's monotonic time. Its seconds advance only by AdvanceSecond, so
// they stand still while the window's timer does not tick. A stop is seen
// within kStopPoll.
class SystemClock final : public Clock {
public:
    static constexpr std::chrono::milliseconds kStopPoll{100};

    SystemClock();
    Time Now() const override;
    bool SleepUntil(Time deadline, const ThreadFlagWord* stop = nullptr) override;
    void WaitUntil(Time deadline, const ThreadFlagWord* stop, std::span<const int> fds) override;
    std::int64_t Seconds() const override;
    void AdvanceSecond() override;
    std::unique_ptr<Alarm> SetAlarm(Time deadline, QObject* context, std::function<void()> fire) override;

private:
    std::atomic<std::int64_t> m_seconds;
};

// A clock for tests whose time moves only when told. Held, its time stands
// until Advance; a sleeper waits for that. Free, a sleeper's deadline (and an
// alarm's) is reached at once, kNever excepted: the time jumps there, and code
// runs in virtual time as fast as it can. A test that needs to see a state holds the clock
// there (from a cell observer, say) and lets it run again, or advances it.
// Its seconds follow its time; the window's ticks leave it alone. A stop wakes
// a sleeper at once (it is looked at every kStopLook of real time).
class ManualClock final : public Clock {
public:
    enum class Pace { Held, Free };
    static constexpr std::chrono::milliseconds kStopLook{2};

    explicit ManualClock(Pace pace = Pace::Held);
    ~ManualClock() override;

    Time Now() const override;
    bool SleepUntil(Time deadline, const ThreadFlagWord* stop = nullptr) override;
    void WaitUntil(Time deadline, const ThreadFlagWord* stop, std::span<const int> fds) override;
    std::int64_t Seconds() const override;
    void AdvanceSecond() override {}
    std::unique_ptr<Alarm> SetAlarm(Time deadline, QObject* context, std::function<void()> fire) override;

    void Advance(Duration by);
    void Hold();
    void RunFreely();
    // Sleepers and waiters whose deadline has not come: a test that advances
    // step by step waits for them first.
    int Sleepers() const;
    // How far the time has moved since the clock was made.
    Duration Elapsed() const;

private:
    class ManualAlarm;
    struct PendingAlarm {
        Time deadline;
        QObject* context;
        std::weak_ptr<std::function<void()>> fire;
    };
    // Registers a sleeper for its lifetime.
    class Sleeping;

    // Both with m_lock held. MoveTo moves the time forward to `time` and wakes
    // the sleepers; SendDueAlarms sends the alarms whose deadline has come.
    void MoveTo(Time time);
    void SendDueAlarms();
    void DropAlarm(std::uint64_t id);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    const Time m_start;
    const std::int64_t m_startSeconds;
    Time m_now;
    Pace m_pace;
    std::multiset<Time> m_sleepers;
    std::map<std::uint64_t, PendingAlarm> m_alarms;
    std::uint64_t m_nextAlarm = 0;
};

// A timer of a thread with an event loop, single-shot or periodic, on a
// clock: what a QTimer is, for the window's timers that belong to the program's
// time. Started and stopped on its own thread.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    explicit ClockTimer(Clock& clock, QObject* parent = nullptr);
    ~ClockTimer() override;

    void SetSingleShot(bool singleShot) { m_singleShot = singleShot; }
    // (Re)starts: the first timeout comes `interval` from now.
    void Start(std::chrono::milliseconds interval);
    void Stop();
    bool IsActive() const { return m_alarm != nullptr; }
    std::chrono::milliseconds Interval() const { return m_interval; }

signals:
    void Timeout();

private:
    void Arm();
    void OnAlarm();

    Clock& m_clock;
    std::unique_ptr<Clock::Alarm> m_alarm;
    std::unique_ptr<Clock::Alarm> m_fired; // kept until its call has returned
    Clock::Time m_due{};
    std::chrono::milliseconds m_interval{0};
    bool m_singleShot = false;
};
