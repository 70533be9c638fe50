/*
 * Drives the portal's global-shortcuts handshake as a small state machine. Bind reads the
 * interface's version property, and the sender of that reply fixes m_portalName. Request then
 * calls CreateSession and, once its Response brings a session handle, BindShortcuts. Each request
 * watches a predicted request path before it is sent, and OnResponse advances according to m_step.
 * Bind and Close bump m_attempt so that replies of an abandoned attempt are dropped. Signals count
 * only from m_portalName on the watched request or session path.
 */
#include "platform/ui/PortalShortcuts.h"

#include "platform/SessionBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

#include <atomic>
#include <utility>

namespace PortalWire {
// One entry of BindShortcuts' a(sa{sv}): the shortcut's id and its properties.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

// Writes the entry as a D-Bus struct (sa{sv}), the element type of the list that BindShortcuts
// sends.
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

// Mirror of the writer: qDBusRegisterMetaType needs both operators to be declared.
const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}
} // namespace PortalWire

// Lets the entry travel inside a QVariant, which QVariant::fromValue in BindShortcuts requires.
Q_DECLARE_METATYPE(PortalWire::ShortcutEntry)

namespace {
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kRequestPathPrefix = QStringLiteral("/org/freedesktop/portal/desktop/request/");
// The response code the portal sends for success. Every other value is treated as a refusal.
constexpr uint kResponseSuccess = 0;
// The portal may show a dialog before it answers; the method call itself
// returns at once, so this bounds only a portal that hangs.
constexpr int kCallTimeoutMs = 25000;

// Request tokens name objects below our sender's path: unique in the process.
std::atomic<unsigned> g_nextToken{0};

QString NextToken()
{
    // The increment comes first, so the first token is vellumark1. The counter is atomic, so
    // tokens stay distinct across threads.
    return QStringLiteral("vellumark%1").arg(++g_nextToken);
}

// ":1.42" as the portal spells it in object paths: "1_42".
QString SenderPathElement(const QString& uniqueName)
{
    QString element = uniqueName;
    element.remove(QLatin1Char(':'));
    element.replace(QLatin1Char('.'), QLatin1Char('_'));
    return element;
}

// The portal documents the session handle as a string; some send an object path.
QString SessionHandleOf(const QVariantMap& results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // An object path is unwrapped to its text. Any other type goes through toString, and a missing
    // key gives an empty handle.
    if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return handle.value<QDBusObjectPath>().path();
    return handle.toString();
}
} // namespace

const QString PortalShortcuts::kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalShortcuts::kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalShortcuts::kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

PortalShortcuts::PortalShortcuts(Shortcut shortcut, QObject* parent) : QObject(parent), m_shortcut(std::move(shortcut))
{
    // Both the entry and the list type must be registered before BindShortcuts marshals its
    // a(sa{sv}) argument.
    qDBusRegisterMetaType<PortalWire::ShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalWire::ShortcutEntry>>();
}

PortalShortcuts::~PortalShortcuts()
{
    blockSignals(true); // no one hears of a state change on the way out
    // Close still runs after signals are blocked, so the session is closed and its watches end
    // with the object.
    Close();
    StopWatchingRequest();
}

void PortalShortcuts::SetState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit StateChanged(state);
}

void PortalShortcuts::Bind()
{
    // A second Bind while Pending or Bound does nothing. From Unbound, NoPortal or Refused it
    // starts a fresh attempt.
    if (m_state == State::Pending || m_state == State::Bound)
        return;
    // Each attempt takes the bus anew from SessionBus::Connect. A disconnected bus ends in
    // NoPortal at once, before any Pending is reported.
    m_bus = SessionBus::Connect();
    if (!m_bus.isConnected()) {
        SetState(State::NoPortal);
        return;
    }
    // The reply handler captures this number. A later Bind or Close increments m_attempt, and this
    // reply is then ignored.
    const unsigned attempt = ++m_attempt;
    SetState(State::Pending);
    // The version property shows the portal offers global shortcuts; its
    // reply names the portal's connection.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (attempt != m_attempt)
            return;
        if (w->isError()) {
            SetState(State::NoPortal);
            return;
        }
        // The reply's sender is the portal's unique name. It becomes the destination of all later
        // calls and the only accepted signal source.
        m_portalName = w->reply().service();
        CreateSession();
    });
}

void PortalShortcuts::CreateSession()
{
    // session_handle_token names the session object. Request adds handle_token to this same map.
    const QVariantMap options{{QStringLiteral("session_handle_token"), NextToken()}};
    Request(Step::CreateSession, QStringLiteral("CreateSession"), {options});
}

void PortalShortcuts::BindShortcuts()
{
    const QVariantMap properties{{QStringLiteral("description"), m_shortcut.description},
                                 {QStringLiteral("preferred_trigger"), m_shortcut.preferredTrigger}};
    const QList<PortalWire::ShortcutEntry> shortcuts{{m_shortcut.id, properties}};
    // The arguments are the session handle, the one-entry shortcut list, an empty parent window
    // identifier, and an options map that Request fills in.
    Request(Step::BindShortcuts, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QVariant::fromValue(shortcuts), QString(), QVariantMap()});
}

void PortalShortcuts::Request(Step step, const QString& method, QVariantList arguments)
{
    const QString token = NextToken();
    // Precondition: `arguments` is non-empty and its last element is the options map.
    QVariantMap options = arguments.last().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.last() = options;
    // Watched before the call: the Response may come before the call's reply.
    const QString predicted = kRequestPathPrefix + SenderPathElement(m_bus.baseService()) + QLatin1Char('/') + token;
    WatchRequest(predicted);
    // m_step is set before the call, so OnResponse knows which answer it is getting even if the
    // Response arrives before the reply.
    m_step = step;
    QDBusMessage call = QDBusMessage::createMethodCall(m_portalName, kPath, kInterface, method);
    call.setArguments(arguments);
    const unsigned attempt = m_attempt;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt, predicted](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // m_requestPath differs when OnResponse has already cleared it or when a newer request has
        // replaced the watch.
        if (attempt != m_attempt || m_requestPath != predicted)
            return; // dropped, or answered already
        if (w->isError()) {
            // After an error reply no request object will answer. The watch and any session made
            // earlier are therefore dropped.
            StopWatchingRequest();
            SendClose();
            SetState(State::Refused);
            return;
        }
        // A portal older than the predicted path names its request object itself.
        const QString handle = w->reply().arguments().value(0).value<QDBusObjectPath>().path();
        if (!handle.isEmpty() && handle != predicted)
            WatchRequest(handle);
    });
}

void PortalShortcuts::OnResponse(uint response, const QVariantMap& results, const QDBusMessage& message)
{
    // Drops Responses from other senders and from stale request objects.
    if (message.service() != m_portalName || message.path() != m_requestPath)
        return;
    StopWatchingRequest();
    // The step is reset to None before acting, so the next Request sets its own.
    const Step step = std::exchange(m_step, Step::None);
    if (m_state != State::Pending) {
        // Closed while the session was being made: it goes at once.
        if (step == Step::CreateSession && response == kResponseSuccess) {
            m_sessionPath = SessionHandleOf(results);
            SendClose();
        }
        return;
    }
    if (response != kResponseSuccess) {
        SendClose();
        SetState(State::Refused);
        return;
    }
    if (step == Step::CreateSession) {
        m_sessionPath = SessionHandleOf(results);
        // A success without a usable handle cannot bind anything, and there is no session path to
        // close.
        if (m_sessionPath.isEmpty()) {
            SetState(State::Refused);
            return;
        }
        // Activated and Closed are watched as soon as the session exists, before the shortcut is
        // bound. OnActivated still ignores presses until the state is Bound.
        WatchSession();
        BindShortcuts();
    } else if (step == Step::BindShortcuts) {
        SetState(State::Bound);
    }
}

void PortalShortcuts::OnActivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong,
                                  const QVariantMap&, const QDBusMessage& message)
{
    // Reports only presses of our shortcut id, in our session, from the portal that answered, and
    // only once Bound.
    if (m_state != State::Bound || message.service() != m_portalName || session.path() != m_sessionPath
        || shortcutId != m_shortcut.id)
        return;
    emit Activated();
}

void PortalShortcuts::OnSessionClosed(const QVariantMap&, const QDBusMessage& message)
{
    if (message.service() != m_portalName || message.path() != m_sessionPath)
        return;
    StopWatchingSession();
    // The portal closed the session itself, so no Close is sent back. Clearing the path makes a
    // later SendClose do nothing.
    m_sessionPath.clear();
    SetState(State::Unbound);
}

void PortalShortcuts::Close()
{
    // The increment drops any reply still in flight for the current attempt.
    ++m_attempt;
    // The request watch is kept, so a late success still reaches OnResponse. Since the state is no
    // longer Pending there, OnResponse closes the new session.
    if (m_state == State::Pending && !m_requestPath.isEmpty()) {
        // Ends the portal's dialog, if any; should the session be made all
        // the same, OnResponse closes it.
        m_bus.send(QDBusMessage::createMethodCall(m_portalName, m_requestPath, kRequestInterface,
                                                  QStringLiteral("Close")));
    }
    SendClose();
    // NoPortal and Refused are kept, so callers still see why there is no shortcut. Every other
    // state becomes Unbound.
    if (m_state != State::NoPortal && m_state != State::Refused)
        SetState(State::Unbound);
}

void PortalShortcuts::SendClose()
{
    // There is nothing to close before CreateSession has answered, or after an earlier close.
    if (m_sessionPath.isEmpty())
        return;
    // The watches are dropped first, so the portal's Closed signal for this session is not heard.
    // The send does not wait for a reply.
    StopWatchingSession();
    m_bus.send(QDBusMessage::createMethodCall(m_portalName, m_sessionPath, kSessionInterface, QStringLiteral("Close")));
    m_sessionPath.clear();
}

void PortalShortcuts::WatchRequest(const QString& path)
{
    // Only one request is watched at a time: the previous watch is removed before the new path is
    // stored.
    StopWatchingRequest();
    m_requestPath = path;
    // The match is on sender, path, interface and member. The slot's signature must be the
    // Response arguments followed by the message.
    m_bus.connect(m_portalName, path, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
}

void PortalShortcuts::StopWatchingRequest()
{
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(m_portalName, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
    m_requestPath.clear();
}

void PortalShortcuts::WatchSession()
{
    // Activated is emitted on the portal's main object for every session, so OnActivated checks
    // the session path itself.
    m_bus.connect(m_portalName, kPath, kInterface, QStringLiteral("Activated"), this,
                  SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap, QDBusMessage)));
    m_bus.connect(m_portalName, m_sessionPath, kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(OnSessionClosed(QVariantMap, QDBusMessage)));
}

void PortalShortcuts::StopWatchingSession()
{
    // Must run while m_sessionPath still holds the session, because the Closed match is removed by
    // that path. SendClose and OnSessionClosed both call it before clearing the path.
    m_bus.disconnect(m_portalName, kPath, kInterface, QStringLiteral("Activated"), this,
                     SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap, QDBusMessage)));
    m_bus.disconnect(m_portalName, m_sessionPath, kSessionInterface, QStringLiteral("Closed"), this,
                     SLOT(OnSessionClosed(QVariantMap, QDBusMessage)));
}
