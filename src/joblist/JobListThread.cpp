#include "joblist/JobListThread.h"

#include "joblist/JobList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <system_error>

bool JobListThread::Start(std::function<void()> body)
{
    if (m_thread.joinable())
        return false;
    {
        std::lock_guard lock(m_lock);
        m_bodyDone = false;
    }
    try {
        m_thread = std::thread([this, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // the bodies report their own failures; nothing may end the process
            }
            std::lock_guard lock(m_lock);
            m_bodyDone = true;
            m_ended.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void JobListThread::Join()
{
    if (!m_thread.joinable())
        return;
    std::unique_lock lock(m_lock);
    while (!m_bodyDone) {
        lock.unlock();
        m_jobs.ServePendingCalls();
        lock.lock();
        m_ended.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_bodyDone; });
    }
    lock.unlock();
    m_thread.join();
}

bool ServeEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the loop to look at `done` when no event comes
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
