#pragma once
#include "common/ThreadFlags.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One background thread as the window starts, stops and collects it: the scan,
// the import and every merge worker. The body gets the thread's flag word as
// its stop token. After the body has returned, a queued call on the owner's
// thread joins the thread, clears the word's running bits and runs `finished`.
//
// The flag word and the end notice live in state shared with the thread, so a
// body that does not end in time can be abandoned: the owner may go away while
// it runs on, provided the body itself holds everything it uses.
class BackgroundTask {
public:
    using Body = std::function<void(const ThreadFlagWord& flags)>;

    // Lives on, and runs `finished` on, the calling thread.
    BackgroundTask();
    // Asks the body to stop and waits for it without running `finished`;
    // a body that was abandoned is not waited for.
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Starts `body` with the word set to THREAD_RUNNING alone. False when an
    // earlier body was not collected yet or no thread could be made.
    bool Start(Body body, std::function<void()> finished = {});
    // Started and not collected yet.
    bool IsRunning() const;
    // Ors the stop mark into the word (also when nothing runs).
    void RequestStop();
    ThreadFlagWord& Flags();
    const ThreadFlagWord& Flags() const;

    // Serves the owner thread's events (user input excluded) until the body
    // has returned, then collects it (running `finished`); false when
    // `timeoutMs` passed first (negative: no limit).
    bool Join(int timeoutMs);
    bool StopAndJoin(int timeoutMs)
    {
        RequestStop();
        return Join(timeoutMs);
    }
    // Leaves a body that has not returned to run on alone: it is never joined
    // and `finished` never runs. The task can start a new body afterwards.
    void Abandon();

private:
    struct State;
    void Collect(quint64 generation);

    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_receiver; // the queued end notices go here
    std::thread m_thread;
    std::function<void()> m_finished;
    quint64 m_generation = 0;
};
