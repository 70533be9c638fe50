#pragma once
#include <QEventLoop>

#include <functional>

// Serves the calling (UI) thread's events until `done` holds or `timeoutMs`
// passes; true when `done` held. It wakes as soon as an event arrives and at
// least every 5 ms to look at `done`.
bool ServeEventsUntil(const std::function<bool()>& done, int timeoutMs,
                      QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
