// The show/hide hot key outside X11 (these tests run on the offscreen
// platform, which has no X11 connection): through a stand-in for the desktop's
// global-shortcuts portal on a private bus.
#include "MainWindowFixture.h"
#include "app/ui/GlobalHotKey.h"
#include "app/ui/TrayController.h"
#include "platform/SessionBus.h"
#include "platform/ui/PortalShortcuts.h"
#include "support/PrivateBus.h"
#include "support/Pump.h"
#include "support/ScopedEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace {
constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr char kRuntimeVariable[] = "XDG_RUNTIME_DIR";
const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// What BindShortcuts was handed.
struct BoundShortcut {
    QString session, id, parentWindow;
    QVariantMap properties;
};

// Stands in for org.freedesktop.portal.Desktop with its GlobalShortcuts
// interface: every request answers with its Response signal before the call's
// own reply (the order the client has to cope with), sessions live below the
// desktop object and record their Close.
class StandInPortal : public QDBusVirtualObject {
public:
    struct Behaviour {
        bool offersShortcuts = true;
        bool createSessionFails = false;
        uint bindResponse = 0; // 1: the user cancelled
    };

    StandInPortal(const QString& address, Behaviour behaviour)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("stand-in portal"))), m_behaviour(behaviour)
    {
        EXPECT_TRUE(m_bus.registerVirtualObject(kDesktopPath, this, QDBusConnection::SubPath));
        EXPECT_TRUE(m_bus.registerService(PortalShortcuts::kService));
    }
    ~StandInPortal() override
    {
        m_bus.unregisterObject(kDesktopPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in portal"));
    }

    QDBusConnection& Bus() { return m_bus; }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString call = message.interface() + QLatin1Char('.') + message.member();
        if (call == kPropertiesInterface + QStringLiteral(".Get"))
            return AnswerGet(message);
        if (call == kShortcutsInterface + QStringLiteral(".CreateSession"))
            return AnswerCreateSession(message);
        if (call == kShortcutsInterface + QStringLiteral(".BindShortcuts"))
            return AnswerBindShortcuts(message);
        if (call == kSessionInterface + QStringLiteral(".Close")) {
            closedSessions.append(message.path());
            return connection.send(message.createReply());
        }
        return false;
    }

    // Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options),
    // sent on `bus` (the portal's, or an intruder's).
    static void SendActivated(QDBusConnection& bus, const QString& session, const QString& id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kDesktopPath, kShortcutsInterface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
        EXPECT_TRUE(bus.send(signal));
    }

    QList<BoundShortcut> bound;
    QStringList sessions, closedSessions;

private:
    bool AnswerGet(const QDBusMessage& message)
    {
        if (!m_behaviour.offersShortcuts || message.arguments().value(0).toString() != kShortcutsInterface)
            return m_bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such interface")));
        return m_bus.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
    }

    bool AnswerCreateSession(const QDBusMessage& message)
    {
        if (m_behaviour.createSessionFails)
            return m_bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not now")));
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
        const QString session = ObjectPathBelow(QStringLiteral("session"), message, options.value(QStringLiteral("session_handle_token")));
        sessions.append(session);
        return Respond(message, options, 0, {{QStringLiteral("session_handle"), session}});
    }

    bool AnswerBindShortcuts(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        const QDBusArgument shortcuts = arguments.value(1).value<QDBusArgument>();
        shortcuts.beginArray();
        while (!shortcuts.atEnd()) {
            BoundShortcut entry{arguments.value(0).value<QDBusObjectPath>().path(), {}, arguments.value(2).toString(), {}};
            shortcuts.beginStructure();
            shortcuts >> entry.id >> entry.properties;
            shortcuts.endStructure();
            bound.append(entry);
        }
        shortcuts.endArray();
        return Respond(message, qdbus_cast<QVariantMap>(arguments.value(3)), m_behaviour.bindResponse, {});
    }

    // The Response signal on the request object the handle_token names, then the reply.
    bool Respond(const QDBusMessage& message, const QVariantMap& options, uint response, const QVariantMap& results)
    {
        const QString request = ObjectPathBelow(QStringLiteral("request"), message, options.value(QStringLiteral("handle_token")));
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        return m_bus.send(signal) && m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    }

    // <desktop>/<kind>/<caller's unique name without ':' and with '_' for '.'>/<token>
    static QString ObjectPathBelow(const QString& kind, const QDBusMessage& message, const QVariant& token)
    {
        const QString caller = message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringList{kDesktopPath, kind, caller, token.toString()}.join(QLatin1Char('/'));
    }

    QDBusConnection m_bus;
    Behaviour m_behaviour;
};

// The session bus of one test: a private bus (optional), found through the
// environment; the program's connection to it goes with the test.
class SessionBusForTest {
public:
    explicit SessionBusForTest(bool withBus)
    {
        if (withBus)
            m_bus.emplace(m_runtimeDir.path());
        m_environment.Set(kAddressVariable, m_bus ? std::optional(m_bus->Address().toUtf8()) : std::nullopt);
        m_environment.Set(kRuntimeVariable, m_emptyRuntimeDir.path().toUtf8());
    }
    ~SessionBusForTest()
    {
        if (m_bus)
            QDBusConnection::disconnectFromBus(QStringLiteral("vellumark-session ") + m_bus->Address());
    }
    QString Address() const { return m_bus->Address(); }

private:
    QTemporaryDir m_runtimeDir, m_emptyRuntimeDir;
    std::optional<PrivateBus> m_bus;
    ScopedEnvironment m_environment;
};

// Registers, waiting for the portal's answer when there is one to come.
HotKeyRegistration RegisterAndWait(GlobalHotKey& hotKey, QSignalSpy& changes)
{
    const qsizetype before = changes.count();
    const HotKeyRegistration registration = hotKey.Register();
    if (registration != HotKeyRegistration::Pending)
        return registration;
    EXPECT_TRUE(PumpUntil([&] { return changes.count() > before; })) << "the portal's answer";
    return changes.isEmpty() ? registration : changes.last().at(0).value<HotKeyRegistration>();
}
} // namespace

TEST(GlobalHotKey, BindsCtrlAltEndThroughThePortalAndClosesItsSessionOnUnregister)
{
    SessionBusForTest session(true);
    StandInPortal portal(session.Address(), {});
    GlobalHotKey hotKey;
    QSignalSpy changes(&hotKey, &GlobalHotKey::RegistrationChanged);

    EXPECT_EQ(hotKey.Register(), HotKeyRegistration::Pending);
    ASSERT_TRUE(PumpUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(changes.last().at(0).value<HotKeyRegistration>(), HotKeyRegistration::Registered);
    EXPECT_TRUE(hotKey.IsRegistered());
    EXPECT_EQ(hotKey.Register(), HotKeyRegistration::Registered) << "asked again: nothing new";

    ASSERT_EQ(portal.sessions.size(), 1);
    ASSERT_EQ(portal.bound.size(), 1);
    const BoundShortcut& shortcut = portal.bound.front();
    EXPECT_EQ(shortcut.session, portal.sessions.front());
    EXPECT_EQ(shortcut.id, QStringLiteral("show-hide"));
    EXPECT_EQ(shortcut.properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+ALT+End"));
    EXPECT_EQ(shortcut.properties.value(QStringLiteral("description")).toString(), QStringLiteral("显示/隐藏主窗口"));
    EXPECT_EQ(shortcut.parentWindow, QString());

    hotKey.Unregister();
    EXPECT_FALSE(hotKey.IsRegistered());
    ASSERT_TRUE(PumpUntil([&] { return !portal.closedSessions.isEmpty(); }));
    EXPECT_EQ(portal.closedSessions, portal.sessions);
}

// Counts a signal sent after the one a case is about: once it has arrived on
// the program's connection, the case's signal (sent before it) has been dealt
// with, ignored or not.
class Fence : public QObject {
    Q_OBJECT
public:
    Fence(QDBusConnection& sender, QDBusConnection receiver) : m_sender(sender)
    {
        EXPECT_TRUE(receiver.connect(sender.baseService(), kPath, kInterface, kName, this, SLOT(Passed())));
        // The match rule is in place at the bus once the bus has answered a later call.
        receiver.call(QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetId")));
    }
    // Sends the fence and waits for it.
    bool Pass()
    {
        const int expected = m_passed + 1;
        m_sender.send(QDBusMessage::createSignal(kPath, kInterface, kName));
        return PumpUntil([&] { return m_passed == expected; });
    }
    // A round trip through the bus: what `bus` sent before is on its way to
    // every receiver before anything sent after.
    static void RoundTrip(QDBusConnection& bus)
    {
        bus.call(QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetId")));
    }

private slots:
    void Passed() { ++m_passed; }

private:
    static inline const QString kBusService = QStringLiteral("org.freedesktop.DBus");
    static inline const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
    static inline const QString kPath = QStringLiteral("/fence");
    static inline const QString kInterface = QStringLiteral("org.vellumark.Test");
    static inline const QString kName = QStringLiteral("Fence");
    QDBusConnection& m_sender;
    int m_passed = 0;
};

TEST(GlobalHotKey, OnlyThePortalsActivatedForOurSessionAndShortcutCounts)
{
    SessionBusForTest session(true);
    StandInPortal portal(session.Address(), {});
    QDBusConnection intruder = QDBusConnection::connectToBus(session.Address(), QStringLiteral("intruder"));
    GlobalHotKey hotKey;
    QSignalSpy changes(&hotKey, &GlobalHotKey::RegistrationChanged);
    QSignalSpy activations(&hotKey, &GlobalHotKey::Activated);
    ASSERT_EQ(RegisterAndWait(hotKey, changes), HotKeyRegistration::Registered);
    const QString ours = portal.sessions.value(0);
    Fence fence(portal.Bus(), SessionBus::Connect());

    const struct {
        const char* what;
        bool fromIntruder;
        QString session, id;
        int fires;
    } cases[] = {
        {"the portal, our session", false, ours, QStringLiteral("show-hide"), 1},
        {"another session", false, ours + QStringLiteral("x"), QStringLiteral("show-hide"), 0},
        {"another shortcut", false, ours, QStringLiteral("other"), 0},
        {"another sender", true, ours, QStringLiteral("show-hide"), 0},
        {"the portal again", false, ours, QStringLiteral("show-hide"), 1},
    };
    for (const auto& c : cases) {
        const qsizetype before = activations.count();
        StandInPortal::SendActivated(c.fromIntruder ? intruder : portal.Bus(), c.session, c.id);
        if (c.fromIntruder)
            Fence::RoundTrip(intruder);
        ASSERT_TRUE(fence.Pass()) << c.what;
        EXPECT_EQ(activations.count(), before + c.fires) << c.what;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
}

TEST(GlobalHotKey, IsNotRegisteredWithoutAPortalThatBindsItAndSaysOnceThatItNeedsX11)
{
    const struct {
        const char* what;
        bool bus;
        std::optional<StandInPortal::Behaviour> portal;
        bool needsX11;
        int sessionsClosed; // by us, per attempt
    } cases[] = {
        {"no session bus", false, std::nullopt, true, 0},
        {"no portal on the bus", true, std::nullopt, true, 0},
        {"a portal without global shortcuts", true, StandInPortal::Behaviour{false, false, 0}, true, 0},
        {"CreateSession answers an error", true, StandInPortal::Behaviour{true, true, 0}, false, 0},
        {"BindShortcuts refused (response 1)", true, StandInPortal::Behaviour{true, false, 1}, false, 1},
    };
    for (const auto& c : cases) {
        SessionBusForTest session(c.bus);
        std::optional<StandInPortal> portal;
        if (c.portal)
            portal.emplace(session.Address(), *c.portal);
        GlobalHotKey hotKey;
        QSignalSpy changes(&hotKey, &GlobalHotKey::RegistrationChanged);
        QSignalSpy needsX11(&hotKey, &GlobalHotKey::NeedsX11Session);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            EXPECT_EQ(RegisterAndWait(hotKey, changes), HotKeyRegistration::NotRegistered) << c.what << attempt;
            EXPECT_FALSE(hotKey.IsRegistered()) << c.what;
            if (portal) {
                ASSERT_TRUE(PumpUntil([&] { return portal->closedSessions.size() == attempt * c.sessionsClosed; })) << c.what;
            }
        }
        EXPECT_EQ(needsX11.count(), c.needsX11 ? 1 : 0) << c.what << ": said once for the two attempts";
    }
}

TEST(TrayController, ThePortalsHotKeyHidesTheWindowAndTheMissingPortalIsAStatusNotice)
{
    QWidget window;
    window.show();
    {
        SessionBusForTest session(true);
        StandInPortal portal(session.Address(), {});
        TrayController tray(&window, QIcon(), QStringLiteral("Vellumark"));
        EXPECT_EQ(tray.RegisterHotKey(), HotKeyRegistration::Pending);
        ASSERT_TRUE(PumpUntil([&] { return !portal.bound.isEmpty(); }));
        StandInPortal::SendActivated(portal.Bus(), portal.sessions.value(0), QStringLiteral("show-hide"));
        ASSERT_TRUE(PumpUntil([&] { return !window.isVisible(); }));
        EXPECT_FALSE(tray.m_bWindowShown);
    }
    SessionBusForTest noBus(false);
    TrayController tray(&window, QIcon(), QStringLiteral("Vellumark"));
    QSignalSpy notices(&tray, &TrayController::StatusNotice);
    EXPECT_EQ(tray.RegisterHotKey(), HotKeyRegistration::NotRegistered);
    EXPECT_EQ(tray.RegisterHotKey(), HotKeyRegistration::NotRegistered);
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.front().at(0).toString(), QStringLiteral("全局热键需要X11会话"));
}

// The window asks for the hot key when it starts; the session bus (set up
// before the window) has no portal.
class WindowWithoutPortalTest : public MainWindowTest {
protected:
    SessionBusForTest session{true};
};

TEST_F(WindowWithoutPortalTest, TheStatusLineSaysTheHotKeyNeedsX11)
{
    const QString notice = StatusLine::Compose(TrayController::HotKeyNeedsX11Notice(), QString(), QString());
    EXPECT_TRUE(PumpUntil([&] { return window->StatusEdit()->text() == notice; }))
        << window->StatusEdit()->text().toStdString();
}

#include "test_global_hot_key.moc"
