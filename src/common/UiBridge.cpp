/*
 * Queues work from a background thread onto the bridge's owner thread and blocks the caller until
 * it has run or the bridge closes. Dispatch adds each caller to the shared waiting set and waits
 * on that caller's own condition variable; Close sets the shared closed flag and wakes every
 * caller still in the set.
 */
#include "common/UiBridge.h"

#include <QMetaObject>

UiBridge::UiBridge(QObject* parent) : QObject(parent) {}

UiBridge::~UiBridge()
{
    Close();
}

void UiBridge::Close()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->closed = true;
    for (PendingCall* call : m_shared->waiting)
        call->cv.notify_all();
}

bool UiBridge::IsClosed() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->closed;
}

bool UiBridge::Dispatch(std::function<void()> work)
{
    auto shared = m_shared;
    auto call = std::make_shared<PendingCall>();
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed)
            return false;
        shared->waiting.insert(call.get());
    }
    const bool queued = QMetaObject::invokeMethod(this, [shared, call, work = std::move(work)]() {
        {
            std::lock_guard lock(shared->mutex);
            // A call still in the queue when Close ran is skipped, since its caller has already
            // been released.
            if (shared->closed)
                return;
        }
        work();
        std::lock_guard lock(shared->mutex);
        call->finished = true;
        call->cv.notify_one();
    }, Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    // When queuing fails the caller does not wait at all; finished stays false and Dispatch
    // reports the call as not run.
    if (queued)
        call->cv.wait(lock, [&] { return call->finished || shared->closed; });
    shared->waiting.erase(call.get());
    return call->finished;
}
