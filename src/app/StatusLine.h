#pragma once
#include "app/ActivityLog.h"
#include "common/EventReporter.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

// The one status line of the main window. Every event of the scan, the import
// and the merge engine goes through ShowStatus, from any thread: the line shows
// the latest event and, with log set, the same text goes to run.log. The line
// owns the log's writer: what it logged is in the file once it has gone.
class StatusLine : public QObject, public EventReporter {
    Q_OBJECT
public:
    // The line shows the activity log's notices (records it cannot write),
    // the latest line made taking them over.
    explicit StatusLine(QObject* parent = nullptr);
    ~StatusLine() override;

    // Shows "first second third" (empty pieces keep their spaces) and logs it
    // with the title "信息" when `log` is set. Thread-safe; never waits for the
    // window or the log file.
    void ShowStatus(const QString& first, const QString& second, const QString& third, bool log) override;
    // Sets the text without a log record (export finished, row selection).
    void SetText(const QString& text) override;
    QString Text() const;

    // Shows the line in a widget living on `context`'s thread: `show` gets the
    // latest text. Changes made on that thread show at once; changes from other
    // threads at most once per `minIntervalMs` and at once after a quiet spell,
    // so a burst of events from many threads costs one update, and the widget
    // never stays on an older text than the line holds.
    void ConnectDisplay(QObject* context, std::function<void(const QString&)> show, int minIntervalMs);

    static QString Compose(const QString& first, const QString& second, const QString& third);

signals:
    // Emitted on the thread that changed the text, for observers that connect
    // directly (tests); widgets use ConnectDisplay.
    void TextChanged(const QString& text);
    // Emitted once after a change from another thread until the display has
    // taken the text, and after every change on the line's own thread.
    void DisplayPending(bool onOwnerThread);

private:
    // The latest text, clearing the pending mark under the same lock.
    QString TakeForDisplay();

    ActivityLog::Owner m_logOwner;
    mutable QMutex m_lock;
    QString m_text;
    bool m_displayPending = false;
};
