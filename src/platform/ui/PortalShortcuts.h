#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusMessage;
class QDBusObjectPath;

// One system-wide shortcut through the desktop's global-shortcuts portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus), the way a
// Wayland desktop lets a program have one. Binding is asynchronous: a session
// is created, then the shortcut bound in it, each answered by a Response
// signal of a request object; the desktop may ask the user first. Only the
// running session bus is used (SessionBus::Connect), and only signals from the
// portal that answered, for our session, count.
class PortalShortcuts : public QObject {
    Q_OBJECT
public:
    struct Shortcut {
        QString id;
        QString description;
        // In the portal's notation, e.g. "CTRL+ALT+End".
        QString preferredTrigger;
    };
    enum class State {
        Unbound, // not asked for, or closed
        Pending, // asked for, the portal has not answered yet
        Bound,
        NoPortal, // no session bus, no portal on it, or one without global shortcuts
        Refused, // the portal (or the user) declined, or answered with an error
    };
    Q_ENUM(State)

    explicit PortalShortcuts(Shortcut shortcut, QObject* parent = nullptr);
    ~PortalShortcuts() override;

    // Asks the portal for the shortcut, unless bound or pending already;
    // StateChanged tells how it ended. NoPortal may come at once (no bus).
    void Bind();
    // Closes the portal's session (the shortcut goes with it); an answer still
    // to come is dropped, a session it creates closed at once.
    void Close();
    State CurrentState() const { return m_state; }

    static const QString kService;
    static const QString kPath;
    static const QString kInterface;

signals:
    void StateChanged(PortalShortcuts::State state);
    // The shortcut was pressed.
    void Activated();

private slots:
    void OnResponse(uint response, const QVariantMap& results, const QDBusMessage& message);
    void OnActivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong timestamp,
                     const QVariantMap& options, const QDBusMessage& message);
    void OnSessionClosed(const QVariantMap& details, const QDBusMessage& message);

private:
    enum class Step { None, CreateSession, BindShortcuts };

    void SetState(State state);
    void CreateSession();
    void BindShortcuts();
    // Calls `method` of the portal with `arguments`, whose last is the options
    // map that receives the request's handle_token; the answer comes to
    // OnResponse as `step`.
    void Request(Step step, const QString& method, QVariantList arguments);
    void WatchRequest(const QString& path);
    void StopWatchingRequest();
    void WatchSession();
    void StopWatchingSession();
    void SendClose();

    Shortcut m_shortcut;
    QDBusConnection m_bus{QString()};
    State m_state = State::Unbound;
    Step m_step = Step::None;
    // The unique name of the portal that answered the first call: the only
    // sender whose signals count.
    QString m_portalName;
    QString m_requestPath;
    QString m_sessionPath;
    // The generation of the current attempt; replies of earlier ones are dropped.
    unsigned m_attempt = 0;
};
