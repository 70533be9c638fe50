/*
 * Runs a single body on a std::thread. Join waits for the body to end while it keeps serving the
 * job list's pending calls.
 */
#include "joblist/JobListThread.h"

#include "joblist/JobList.h"


#include <chrono>
#include <system_error>

bool JobListThread::Start(std::function<void()> body)
{
    // A thread that has not yet been joined blocks a second start.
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
        // Failure to create a thread is reported as false instead of throwing.
        return false;
    }
    return true;
}

void JobListThread::Join()
{
    if (!m_thread.joinable())
        return;
    std::unique_lock lock(m_lock);
    // Waits in 1 ms slices and serves pending calls between them, so calls posted while the body
    // runs are still handled before the join.
    while (!m_bodyDone) {
        lock.unlock();
        m_jobs.ServePendingCalls();
        lock.lock();
        m_ended.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_bodyDone; });
    }
    lock.unlock();
    m_thread.join();
}
