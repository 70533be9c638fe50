/*
 * Holds the one status text under a mutex, so any thread can set it, and logs it when asked. It
 * passes the text to one widget at a limited rate. SetText stores the latest text and marks a
 * display as pending. The handler that ConnectDisplay installs takes the text through
 * TakeForDisplay, which clears the mark under the same lock, so a burst of changes from other
 * threads raises one DisplayPending until the widget catches up.
 */
#include "app/StatusLine.h"

#include "app/ActivityLog.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <memory>

StatusLine::StatusLine(QObject* parent) : QObject(parent)
{
    // Makes this line the display for the activity log's notices; the destructor removes it by
    // passing null for the same owner.
    ActivityLog::SetNoticeDisplay(this, [this](const QString& notice) { SetText(notice); });
}

StatusLine::~StatusLine()
{
    ActivityLog::SetNoticeDisplay(this, nullptr);
}

QString StatusLine::Compose(const QString& first, const QString& second, const QString& third)
{
    return first + QLatin1Char(' ') + second + QLatin1Char(' ') + third;
}

void StatusLine::ShowStatus(const QString& first, const QString& second, const QString& third, bool log)
{
    const QString text = Compose(first, second, third);
    SetText(text); // the line first, so a failing log never hides the event
    if (log)
        ActivityLog::AppendLog(QStringLiteral("信息"), text);
}

void StatusLine::SetText(const QString& text)
{
    const bool onOwnerThread = QThread::currentThread() == thread();
    bool notify = false;
    {
        QMutexLocker lock(&m_lock);
        m_text = text;
        // From another thread only the first change after a display sends a notice. Ten changes
        // from a worker before the widget runs give one signal, and the widget shows the tenth
        // text. Changes on the owner thread always notify.
        notify = !m_displayPending || onOwnerThread;
        m_displayPending = true;
    }
    emit TextChanged(text);
    // The display reads the text when it handles the notice, not the text of
    // the moment it was sent, so it always ends on the latest one.
    if (notify)
        emit DisplayPending(onOwnerThread);
}

QString StatusLine::Text() const
{
    QMutexLocker lock(&m_lock);
    return m_text;
}

QString StatusLine::TakeForDisplay()
{
    QMutexLocker lock(&m_lock);
    m_displayPending = false;
    return m_text;
}

void StatusLine::ConnectDisplay(QObject* context, std::function<void(const QString&)> show, int minIntervalMs)
{
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    auto sinceShown = std::make_shared<QElapsedTimer>();
    auto present = [this, show = std::move(show), sinceShown] {
        sinceShown->start();
        show(TakeForDisplay());
    };
    connect(timer, &QTimer::timeout, context, present);
    connect(this, &StatusLine::DisplayPending, context, [timer, sinceShown, present, minIntervalMs](bool now) {
        if (now) {
            timer->stop();
            present();
            return;
        }
        // A running timer will show the latest text when it fires, so further notices add nothing.
        if (timer->isActive())
            return;
        // Before the first showing the timer is invalid and the text shows at once. Otherwise, a
        // change 100 ms after the last showing with a 250 ms interval waits 150 ms.
        const qint64 left = sinceShown->isValid() ? minIntervalMs - sinceShown->elapsed() : 0;
        if (left <= 0)
            present();
        else
            timer->start(static_cast<int>(left));
    });
}
