#include "common/BackgroundTask.h"

#include "common/ServeEvents.h"

#include <QMetaObject>

#include <limits>
#include <system_error>

struct BackgroundTask::State {
    ThreadFlagWord flags{0};
    std::mutex lock;
    std::condition_variable ended;
    bool bodyDone = true;
    // Guarded by `lock`: where the end notice goes; null once the owner left.
    QObject* receiver = nullptr;
};

BackgroundTask::BackgroundTask() : m_state(std::make_shared<State>()), m_receiver(std::make_unique<QObject>())
{
    m_state->receiver = m_receiver.get();
}

BackgroundTask::~BackgroundTask()
{
    RequestStop();
    {
        std::unique_lock lock(m_state->lock);
        m_state->receiver = nullptr; // no end notice reaches a task that is gone
        m_state->ended.wait(lock, [this] { return m_state->bodyDone; });
    }
    if (m_thread.joinable())
        m_thread.join();
}

bool BackgroundTask::Start(Body body, std::function<void()> finished)
{
    if (IsRunning())
        return false;
    {
        std::lock_guard lock(m_state->lock);
        m_state->bodyDone = false;
    }
    m_state->flags.store(THREAD_RUNNING);
    m_finished = std::move(finished);
    const quint64 generation = ++m_generation;
    try {
        m_thread = std::thread([this, generation, state = m_state, body = std::move(body)] {
            try {
                body(state->flags);
            } catch (...) {
                // the bodies report their own failures; nothing may end the process
            }
            std::lock_guard lock(state->lock);
            state->bodyDone = true;
            state->ended.notify_all();
            // The receiver belongs to the task and takes its notices with it
            // when it goes, so `this` is alive whenever the notice runs.
            if (state->receiver)
                QMetaObject::invokeMethod(state->receiver, [this, generation] { Collect(generation); },
                                          Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(m_state->lock);
        m_state->bodyDone = true;
        m_state->flags.fetch_and(~THREAD_RUNNING);
        return false;
    }
    return true;
}

bool BackgroundTask::IsRunning() const
{
    return (m_state->flags.load() & THREAD_RUNNING) != 0;
}

void BackgroundTask::RequestStop()
{
    m_state->flags.fetch_or(THREAD_STOP);
}

ThreadFlagWord& BackgroundTask::Flags()
{
    return m_state->flags;
}

const ThreadFlagWord& BackgroundTask::Flags() const
{
    return m_state->flags;
}

bool BackgroundTask::Join(int timeoutMs)
{
    if (!IsRunning())
        return true;
    auto bodyDone = [this] {
        std::lock_guard lock(m_state->lock);
        return m_state->bodyDone;
    };
    if (!ServeEventsUntil(bodyDone, timeoutMs < 0 ? std::numeric_limits<int>::max() : timeoutMs,
                          QEventLoop::ExcludeUserInputEvents))
        return false;
    Collect(m_generation);
    return true;
}

void BackgroundTask::Collect(quint64 generation)
{
    if (generation != m_generation || !IsRunning())
        return; // collected already, or a notice of an earlier body
    if (m_thread.joinable())
        m_thread.join();
    m_state->flags.fetch_and(~THREAD_COLLECTED_MASK);
    if (auto finished = std::move(m_finished))
        finished();
}

void BackgroundTask::Abandon()
{
    if (!IsRunning())
        return;
    {
        std::lock_guard lock(m_state->lock);
        m_state->receiver = nullptr;
    }
    if (m_thread.joinable())
        m_thread.detach();
    // A fresh state for the next body; the abandoned one keeps the old one.
    m_state = std::make_shared<State>();
    m_receiver = std::make_unique<QObject>();
    m_state->receiver = m_receiver.get();
}
