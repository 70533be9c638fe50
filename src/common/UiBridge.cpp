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
    m_shared->cv.notify_all();
}

bool UiBridge::IsClosed() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->closed;
}

bool UiBridge::Dispatch(std::function<void()> work)
{
    struct Call {
        bool finished = false;
    };
    auto shared = m_shared;
    auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed)
            return false;
    }
    const bool queued = QMetaObject::invokeMethod(this, [shared, call, work = std::move(work)]() {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->closed)
                return;
        }
        work();
        std::lock_guard lock(shared->mutex);
        call->finished = true;
        shared->cv.notify_all();
    }, Qt::QueuedConnection);
    if (!queued)
        return false;
    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return call->finished || shared->closed; });
    return call->finished;
}
