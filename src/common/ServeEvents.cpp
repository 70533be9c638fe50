#include "common/ServeEvents.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

bool ServeEventsUntil(const std::function<bool()>& done, int timeoutMs, QEventLoop::ProcessEventsFlags flags)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the loop to look at `done` when no event comes
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
