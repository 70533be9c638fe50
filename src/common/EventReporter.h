#pragma once
#include <QString>

// Where background work reports its events: the status line and, when `log` is
// set, the activity log. The engine depends on this interface only; the
// application provides it. Implementations are thread-safe and never wait for
// the window or the log file.
class EventReporter {
public:
    virtual ~EventReporter() = default;
    // Reports "first second third" (empty pieces keep their spaces).
    virtual void ShowStatus(const QString& first, const QString& second, const QString& third, bool log) = 0;
    // Puts `text` into the status line alone, without a log record.
    virtual void SetText(const QString& text) = 0;
};
