#include "app/StatusLine.h"

#include "app/ActivityLog.h"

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
    {
        QMutexLocker lock(&m_lock);
        m_text = text;
    }
    emit TextChanged(text);
}

QString StatusLine::Text() const
{
    QMutexLocker lock(&m_lock);
    return m_text;
}
