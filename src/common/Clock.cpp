/*
 * Implements the two clocks and the timer that runs on them. SystemClock sleeps and polls in
 * slices of real time, so it sees a stop mark within kStopPoll, and it fires alarms through
 * single-shot QTimers. ManualClock keeps virtual time under one mutex. Sleepers list their
 * deadlines, and Free pace jumps the time to them. Alarms wait in a map until the time passes
 * their deadline, and are then queued on their context's thread. ClockTimer re-arms one alarm per
 * period.
 */
#include "common/Clock.h"

#include <QMetaObject>
#include <QTimer>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

namespace {
// Whole milliseconds, rounded up so that a wait never ends before its time.
int CeilMs(Clock::Duration length)
{
    // A deadline already past gives 0, which makes poll only check and not wait.
    if (length <= Clock::Duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(length).count();
    // Rounded up, 1.2 ms becomes 2 ms. The value is capped because poll and QTimer take an int.
    return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

// True when one of `fds` (negative ones are left out) can be read, or has
// been closed at the other end, within `timeoutMs`.
bool PollReadable(std::span<const int> fds, int timeoutMs)
{
    std::array<pollfd, 4> watched{};
    nfds_t count = 0;
    // Only the first four usable descriptors are watched; any beyond them are left out.
    for (const int fd : fds)
        if (fd >= 0 && count < watched.size())
            watched[count++] = {fd, POLLIN, 0};
    // With no descriptors poll only waits out the timeout, so an empty span acts as a plain sleep.
    const int r = poll(watched.data(), count, timeoutMs);
    return r > 0;
}

bool StopAsked(const ThreadFlagWord* stop)
{
    return stop && IsStopRequested(*stop);
}

std::int64_t SecondsSince1970()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}
} // namespace

// --- SystemClock ------------------------------------------------------------

SystemClock::SystemClock() : m_seconds(SecondsSince1970()) {}

Clock::Time SystemClock::Now() const
{
    return std::chrono::steady_clock::now();
}

bool SystemClock::SleepUntil(Time deadline, const ThreadFlagWord* stop)
{
    for (;;) {
        if (StopAsked(stop))
            return false;
        const Time now = Now();
        if (now >= deadline)
            return true;
        // With a stop word the sleep is cut into kStopPoll slices: 350 ms is slept as 100, 100,
        // 100 and 50, with the mark checked between them.
        std::this_thread::sleep_until(stop ? std::min(deadline, now + kStopPoll) : deadline);
    }
}

void SystemClock::WaitUntil(Time deadline, const ThreadFlagWord* stop, std::span<const int> fds)
{
    for (;;) {
        if (StopAsked(stop))
            return;
        const Time now = Now();
        if (now >= deadline)
            return;
        Duration slice = deadline - now;
        if (stop)
            slice = std::min<Duration>(slice, kStopPoll);
        // A readable descriptor ends the wait at once, whatever time remains.
        if (PollReadable(fds, CeilMs(slice)))
            return;
    }
}

std::int64_t SystemClock::Seconds() const
{
    return m_seconds.load(std::memory_order_relaxed);
}

void SystemClock::AdvanceSecond()
{
    m_seconds.fetch_add(1, std::memory_order_relaxed);
}

namespace {
class TimerAlarm final : public Clock::Alarm {
public:
    TimerAlarm(int milliseconds, QObject* context, std::function<void()> fire)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, context, std::move(fire));
        // The timer belongs to the alarm, so dropping the alarm stops it; fire runs on context's
        // thread.
        m_timer.start(milliseconds);
    }

private:
    QTimer m_timer;
};
} // namespace

std::unique_ptr<Clock::Alarm> SystemClock::SetAlarm(Time deadline, QObject* context, std::function<void()> fire)
{
    return std::make_unique<TimerAlarm>(CeilMs(deadline - Now()), context, std::move(fire));
}

// --- ManualClock ------------------------------------------------------------

class ManualClock::Sleeping {
public:
    // Both with the clock's lock held.
    Sleeping(ManualClock& clock, Time deadline) : m_sleepers(clock.m_sleepers), m_entry(m_sleepers.insert(deadline)) {}
    // Erases only this sleeper's own entry, so other sleepers with an equal deadline stay listed.
    ~Sleeping() { m_sleepers.erase(m_entry); }
    Sleeping(const Sleeping&) = delete;
    Sleeping& operator=(const Sleeping&) = delete;

private:
    std::multiset<Time>& m_sleepers;
    std::multiset<Time>::iterator m_entry;
};

class ManualClock::ManualAlarm final : public Clock::Alarm {
public:
    ManualAlarm(ManualClock& clock, std::uint64_t id, std::shared_ptr<std::function<void()>> fire)
        : m_clock(clock), m_id(id), m_fire(std::move(fire))
    {
    }
    // Removes a pending entry; for one already queued, releasing m_fire leaves the queued call
    // nothing to run.
    ~ManualAlarm() override { m_clock.DropAlarm(m_id); }

private:
    ManualClock& m_clock;
    std::uint64_t m_id;
    std::shared_ptr<std::function<void()>> m_fire; // the clock holds it weakly
};

// m_start is the steady clock's epoch, so virtual time starts at zero, apart from the machine's
// time.
ManualClock::ManualClock(Pace pace) : m_start(), m_startSeconds(SecondsSince1970()), m_now(m_start), m_pace(pace) {}

ManualClock::~ManualClock() = default;

Clock::Time ManualClock::Now() const
{
    std::lock_guard lock(m_lock);
    return m_now;
}

bool ManualClock::SleepUntil(Time deadline, const ThreadFlagWord* stop)
{
    std::unique_lock lock(m_lock);
    const Sleeping sleeping(*this, deadline);
    for (;;) {
        if (StopAsked(stop))
            return false;
        if (m_now >= deadline)
            return true;
        // Jumping to the deadline also wakes sleepers with earlier deadlines; kNever waits, or the
        // time would jump to its end.
        if (m_pace == Pace::Free && deadline != kNever) {
            MoveTo(deadline);
            return true;
        }
        // It waits on m_changed, which is notified by a time change or by RunFreely; a stop word
        // adds a look every kStopLook.
        if (stop)
            m_changed.wait_for(lock, kStopLook);
        else
            m_changed.wait(lock);
    }
}

void ManualClock::WaitUntil(Time deadline, const ThreadFlagWord* stop, std::span<const int> fds)
{
    std::unique_lock lock(m_lock);
    const Sleeping sleeping(*this, deadline);
    // This never moves the time, even at Free pace: only another thread moving it, a ready
    // descriptor or a stop ends the wait.
    while (m_now < deadline && !StopAsked(stop)) {
        if (fds.empty()) {
            m_changed.wait_for(lock, kStopLook);
            continue;
        }
        // The lock is dropped around poll so that Advance and Now are not blocked for the slice.
        lock.unlock();
        const bool ready = PollReadable(fds, CeilMs(kStopLook));
        lock.lock();
        if (ready)
            return;
    }
}

std::int64_t ManualClock::Seconds() const
{
    std::lock_guard lock(m_lock);
    // After an Advance of 2.5 s the cast truncates to 2, so Seconds is the start value plus 2.
    return m_startSeconds + std::chrono::duration_cast<std::chrono::seconds>(m_now - m_start).count();
}

std::unique_ptr<Clock::Alarm> ManualClock::SetAlarm(Time deadline, QObject* context, std::function<void()> fire)
{
    auto shared = std::make_shared<std::function<void()>>(std::move(fire));
    std::lock_guard lock(m_lock);
    const std::uint64_t id = m_nextAlarm++;
    m_alarms.emplace(id, PendingAlarm{deadline, context, shared});
    // Free pace reaches the deadline at once, so the call below queues this alarm immediately.
    if (m_pace == Pace::Free && deadline != kNever)
        MoveTo(deadline);
    SendDueAlarms();
    return std::make_unique<ManualAlarm>(*this, id, std::move(shared));
}

void ManualClock::DropAlarm(std::uint64_t id)
{
    std::lock_guard lock(m_lock);
    m_alarms.erase(id);
}

void ManualClock::Advance(Duration by)
{
    std::lock_guard lock(m_lock);
    MoveTo(m_now + by);
    SendDueAlarms();
}

void ManualClock::Hold()
{
    std::lock_guard lock(m_lock);
    m_pace = Pace::Held;
}

void ManualClock::RunFreely()
{
    std::lock_guard lock(m_lock);
    m_pace = Pace::Free;
    // Alarms set while it was held are reached now, as sleepers are.
    for (const auto& [id, alarm] : m_alarms)
        if (alarm.deadline != kNever)
            MoveTo(alarm.deadline);
    // MoveTo only moves forward, so the time ends at the latest finite alarm deadline and every
    // such alarm is due.
    SendDueAlarms();
    m_changed.notify_all();
}

int ManualClock::Sleepers() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(std::distance(m_sleepers.upper_bound(m_now), m_sleepers.end()));
}

Clock::Duration ManualClock::Elapsed() const
{
    std::lock_guard lock(m_lock);
    return m_now - m_start;
}

void ManualClock::MoveTo(Time time)
{
    if (time <= m_now)
        return;
    m_now = time;
    m_changed.notify_all();
}

void ManualClock::SendDueAlarms()
{
    for (auto it = m_alarms.begin(); it != m_alarms.end();) {
        // A deadline equal to the time is due, so an alarm set for now goes out on this call.
        if (it->second.deadline > m_now) {
            ++it;
            continue;
        }
        // Sent under the lock: an alarm dropped after this is no longer listed,
        // and one dropped before its call arrives finds its function gone.
        QMetaObject::invokeMethod(
            it->second.context,
            [fire = it->second.fire] {
                if (const auto call = fire.lock())
                    (*call)();
            },
            Qt::QueuedConnection);
        it = m_alarms.erase(it);
    }
}

// --- ClockTimer -------------------------------------------------------------

ClockTimer::ClockTimer(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

ClockTimer::~ClockTimer() = default;

void ClockTimer::Start(std::chrono::milliseconds interval)
{
    m_interval = interval;
    // The due time is absolute: a 100 ms interval from t gives timeouts at t+100, t+200, t+300,
    // with no drift from late calls.
    m_due = m_clock.Now() + interval;
    Arm();
}

void ClockTimer::Stop()
{
    m_alarm.reset();
}

void ClockTimer::Arm()
{
    m_alarm.reset();
    m_alarm = m_clock.SetAlarm(m_due, this, [this] { OnAlarm(); });
}

void ClockTimer::OnAlarm()
{
    // The alarm that called is kept until the next call: an alarm is not
    // dropped from within its own call.
    m_fired = std::move(m_alarm);
    // The next alarm is armed before Timeout is emitted, so a slot that calls Stop or Start
    // replaces it.
    if (!m_singleShot) {
        m_due += m_interval;
        Arm();
    }
    emit Timeout();
}
