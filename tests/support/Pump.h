#pragma once
#include "common/ServeEvents.h"

// Serves the UI thread's events until `done` holds or `timeoutMs` passes. Unlike
// QTest::qWaitFor it wakes as soon as an event arrives, so tests whose workers
// make many blocking calls onto the UI thread run at the real program's pace.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    return ServeEventsUntil(done, timeoutMs);
}
