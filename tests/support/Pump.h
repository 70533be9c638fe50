#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Serves the UI thread's events until `done` holds or `timeoutMs` passes. Unlike
// QTest::qWaitFor it wakes as soon as an event arrives, so tests whose workers
// make many blocking calls onto the UI thread run at the real program's pace.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the loop to look at `done` even when no event comes
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
