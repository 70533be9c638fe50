#pragma once
#include <QMutex>
#include <QObject>
#include <QString>

// The one status line of the main window. Every event of the scan, the import
// and the merge engine goes through ShowStatus, from any thread: the line shows
// the latest event and, with log set, the same text goes to run.log.
class StatusLine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Shows "first second third" (empty pieces keep their spaces) and logs it
    // with the title "信息" when `log` is set. Thread-safe.
    void ShowStatus(const QString& first, const QString& second, const QString& third, bool log);
    // Sets the text without a log record (export finished, row selection).
    void SetText(const QString& text);
    QString Text() const;

    static QString Compose(const QString& first, const QString& second, const QString& third);

signals:
    // Emitted on the thread that changed the text; widgets connect queued.
    void TextChanged(const QString& text);

private:
    mutable QMutex m_lock;
    QString m_text;
};
