#pragma once
#include <functional>

// Serves the calling (UI) thread's events until `done` holds or `timeoutMs`
// passes; true when `done` held. It wakes as soon as an event arrives, so
// background threads that make blocking calls onto this thread go on at full
// pace while the caller waits for them.
bool ServeEventsUntil(const std::function<bool()>& done, int timeoutMs);
