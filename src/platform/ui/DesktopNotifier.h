#pragma once
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

// Notices through the desktop's notification service
// (org.freedesktop.Notifications) on the session bus, which GNOME, KDE, dunst
// and the like show. Where there is no session bus, no service on it, or the
// service refuses, the caller's fallback shows the notice instead.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // The program as notices name it: its name, its icon's theme name and
    // desktop entry, and the icon's picture for services that cannot look the
    // name up (a program run from where it was built).
    struct Sender {
        QString appName;
        QString iconName;
        QImage icon;
    };
    struct Notice {
        QString summary;
        QString body;
    };
    using Fallback = std::function<void()>;

    explicit DesktopNotifier(Sender sender, QObject* parent = nullptr);

    // Sends `notice`; `fallback` runs, once, when the service does not take it:
    // at once where there is no bus, else when the error or no answer comes.
    void Send(const Notice& notice, Fallback fallback);

    static constexpr int kAnswerTimeoutMs = 5000;

private:
    Sender m_sender;
};
