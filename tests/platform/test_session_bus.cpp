/*
 * Tests how the session bus address is found, that no bus is started where none runs, and how the
 * desktop notifier reaches a notification service. The address cases set DBUS_SESSION_BUS_ADDRESS
 * and XDG_RUNTIME_DIR through ScopedEnvironment, with either a bound socket or a plain file named
 * bus in the runtime folder. The autolaunch cases run the separate session_bus_probe program,
 * because a process makes its session bus connection only once, and read the two lines it prints.
 * The notifier cases use a PrivateBus, with a StandInNotifications service on it for some cases,
 * and pump events until either the service records a call or the fallback runs.
 */
#include "platform/SessionBus.h"
#include "platform/ui/DesktopNotifier.h"
#include "support/PrivateBus.h"
#include "support/Pump.h"
#include "support/ScopedEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
constexpr char kRuntimeVariable[] = "XDG_RUNTIME_DIR";

// A socket file bound at `path` while the object lives.
class BoundSocket {
public:
    // Binds a Unix stream socket but never listens on it, so a socket file exists at path yet any
    // connection to it fails; closing the descriptor does not remove the file.
    explicit BoundSocket(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // The address is zeroed first, so the copied name ends in a zero byte as long as the
        // encoded path is shorter than sun_path.
        std::memcpy(address.sun_path, name.constData(), name.size());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path.toStdString();
    }
    ~BoundSocket() { ::close(m_fd); }

private:
    int m_fd;
};

// Reads only the first two fields of the image-data structure, width and height, and leaves the
// rest of it unread.
QSize ImageDataSize(const QVariant& hint)
{
    const QDBusArgument data = hint.value<QDBusArgument>();
    int width = 0, height = 0;
    data.beginStructure();
    data >> width >> height;
    return {width, height};
}
} // namespace

// Address() takes a non-empty address variable as it stands. Otherwise it builds
// unix:path=<runtime folder>/bus, but only where that path is a socket, so the plain file or a
// missing runtime folder gives an empty string. "autolaunch:" also gives an empty string rather
// than being used. Connect() fails in every case: the bound socket never listens, and the other
// addresses lead nowhere.
TEST(SessionBus, TheAddressComesFromTheEnvironmentOrTheUsersOwnSocket)
{
    QTemporaryDir withSocket, empty;
    BoundSocket socket(withSocket.path() + QStringLiteral("/bus"));
    const QString socketAddress = QStringLiteral("unix:path=") + withSocket.path() + QStringLiteral("/bus");
    QFile plainFile(empty.path() + QStringLiteral("/bus")); // a file, not a socket
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    const struct {
        const char* what;
        std::optional<QByteArray> address, runtimeDir;
        QString expected;
    } cases[] = {
        {"address set", "unix:path=/nowhere/bus", withSocket.path().toUtf8(), QStringLiteral("unix:path=/nowhere/bus")},
        {"socket only", std::nullopt, withSocket.path().toUtf8(), socketAddress},
        {"empty address", "", withSocket.path().toUtf8(), socketAddress},
        {"no socket", std::nullopt, empty.path().toUtf8(), QString()},
        {"no runtime folder", std::nullopt, std::nullopt, QString()},
        {"autolaunch asked for", "autolaunch:", std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment;
        environment.Set(kAddressVariable, c.address);
        environment.Set(kRuntimeVariable, c.runtimeDir);
        EXPECT_EQ(SessionBus::Address(), c.expected) << c.what;
        EXPECT_EQ(SessionBus::Connect().isConnected(), false) << c.what << ": nothing answers there";
    }
}

// libdbus, asked for the session bus and finding none, starts one; the probe
// shows what it tried, from a process without a display so that even an
// attempt starts nothing.
TEST(SessionBus, NoBusIsStartedWhereThereIsNone)
{
    // The private bus's socket sits in runtimeDir, so only a case that points XDG_RUNTIME_DIR
    // there can reach it.
    QTemporaryDir runtimeDir;
    PrivateBus bus(runtimeDir.path()); // found only in the last case
    QTemporaryDir emptyRuntimeDir;
    const struct {
        const char* what;
        const char* mode;
        QString runtime;
        bool connects;
        bool triesToStartOne;
    } cases[] = {
        {"Qt's own way", "plain", emptyRuntimeDir.path(), false, true},
        {"prevented", "prevent", emptyRuntimeDir.path(), false, false},
        {"a running bus is still used", "prevent", runtimeDir.path(), true, false},
    };
    // Each probe runs with no bus address and no X11 or Wayland display, so libdbus is left with
    // the runtime folder's socket or autolaunch. The "prevent" argument makes the probe call
    // PreventAutolaunch before it connects.
    for (const auto& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {kAddressVariable, "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QString::fromLatin1(kRuntimeVariable), c.runtime);
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(VM_BIN_DIR "/session_bus_probe"), {QString::fromLatin1(c.mode)});
        // waitForFinished uses Qt's default timeout of 30 seconds; a probe that hangs fails the
        // test instead of blocking it.
        ASSERT_TRUE(probe.waitForFinished()) << c.what;
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2) << c.what;
        EXPECT_EQ(lines[0], c.connects ? QStringLiteral("connected") : QStringLiteral("not connected")) << c.what;
        // The probe's second line is libdbus's error message; an attempt to start a bus shows
        // there as a mention of autolaunch, in any case, or of dbus-launch.
        const bool tried = lines[1].contains(QLatin1String("autolaunch"), Qt::CaseInsensitive)
                           || lines[1].contains(QLatin1String("dbus-launch"));
        EXPECT_EQ(tried, c.triesToStartOne) << c.what << ": " << lines[1].toStdString();
    }
}

// With the address set or the user's socket found, a service on the bus must show the notice. With
// no service, or with no bus at all, the fallback must run once instead.
TEST(DesktopNotifier, SendsToTheServiceOnTheSessionBusElseFallsBack)
{
    QTemporaryDir runtimeDir, emptyRuntimeDir;
    PrivateBus bus(runtimeDir.path());
    QImage icon(128, 128, QImage::Format_ARGB32);
    icon.fill(Qt::darkCyan);
    // The icon is 128x128, while the hint checked below must be 64x64, so the notifier sends the
    // icon scaled down.
    DesktopNotifier notifier({QStringLiteral("Vellumark"), QStringLiteral("vellumark"), icon});
    const DesktopNotifier::Notice notice{QStringLiteral("合并已停止"), QStringLiteral("处理成功:1  未完成:2")};

    const struct {
        const char* what;
        std::optional<QByteArray> address;
        QString runtimeDir;
        bool service;
        bool shown; // by the service; else the fallback
    } cases[] = {
        {"address set", bus.Address().toUtf8(), emptyRuntimeDir.path(), true, true},
        {"the user's socket", std::nullopt, runtimeDir.path(), true, true},
        {"no service on the bus", bus.Address().toUtf8(), emptyRuntimeDir.path(), false, false},
        {"no bus", std::nullopt, emptyRuntimeDir.path(), true, false},
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment;
        environment.Set(kAddressVariable, c.address);
        environment.Set(kRuntimeVariable, c.runtimeDir.toUtf8());
        // The service is created only for the cases that want it, and it is destroyed at the end
        // of each iteration with the optional.
        std::optional<StandInNotifications> service;
        if (c.service)
            service.emplace(bus.Address());
        int fallbacks = 0;
        notifier.Send(notice, [&] { ++fallbacks; });
        // Either outcome ends the wait, a fallback or a recorded call; the checks after it then
        // tell which one happened and that it happened only once.
        ASSERT_TRUE(PumpUntil([&] { return fallbacks > 0 || (service && !service->calls.isEmpty()); })) << c.what;
        EXPECT_EQ(fallbacks, c.shown ? 0 : 1) << c.what;
        if (!c.shown)
            continue;
        ASSERT_EQ(service->calls.size(), 1) << c.what;
        const NotifyCall& call = service->calls.front();
        EXPECT_EQ(call.appName, QStringLiteral("Vellumark"));
        EXPECT_EQ(call.appIcon, QStringLiteral("vellumark"));
        EXPECT_EQ(call.summary, notice.summary);
        EXPECT_EQ(call.body, notice.body);
        EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("vellumark"));
        EXPECT_EQ(ImageDataSize(call.hints.value(QStringLiteral("image-data"))), QSize(64, 64));
    }
    // The connections the notifier keeps open for replies to come go with the test.
    for (const QString& address : {bus.Address(), QStringLiteral("unix:path=") + runtimeDir.path() + QStringLiteral("/bus")})
        QDBusConnection::disconnectFromBus(QStringLiteral("vellumark-session ") + address);
}
