#pragma once
#include "common/ServeEvents.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class JobList;

// One background thread that reads or writes the job list (the folder scan, the
// list import). The owner on the UI thread starts it, learns of its end through
// a queued call the body makes, and joins it. Joining while the thread waits in
// a blocking call onto the UI thread would hang, so Join() runs those calls (and
// only those) until the body has returned.
class JobListThread {
public:
    explicit JobListThread(JobList& jobs) : m_jobs(jobs) {}
    ~JobListThread() { Join(); }
    JobListThread(const JobListThread&) = delete;
    JobListThread& operator=(const JobListThread&) = delete;

    // Starts `body` on a new thread; false when the thread cannot be created or
    // an earlier one was not collected yet.
    bool Start(std::function<void()> body);
    // Started and not joined yet.
    bool IsStarted() const { return m_thread.joinable(); }
    // Waits for the body to end and joins the thread; does nothing when none runs.
    void Join();

private:
    JobList& m_jobs;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_bodyDone = false;
};
