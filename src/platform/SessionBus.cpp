#include "platform/SessionBus.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// Not a socket: connecting fails at once.
constexpr char kNoBusAddress[] = "unix:path=/dev/null";

// libdbus takes the socket only when it is the user's own.
bool IsUsersSocket(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode)
           && info.st_uid == ::getuid();
}
} // namespace

namespace SessionBus {

QString Address()
{
    const QString fromEnvironment = qEnvironmentVariable(kAddressVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment.startsWith(QLatin1String("autolaunch:")) ? QString() : fromEnvironment;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty())
        return {};
    const QString socket = runtimeDir + QLatin1String("/bus");
    return IsUsersSocket(socket) ? QLatin1String("unix:path=") + socket : QString();
}

void PreventAutolaunch()
{
    if (Address().isEmpty())
        qputenv(kAddressVariable, kNoBusAddress);
}

QDBusConnection Connect()
{
    const QString address = Address();
    if (address.isEmpty())
        return QDBusConnection(QString());
    // One connection per address, kept open for the replies still to come.
    const QString name = QLatin1String("vellumark-session ") + address;
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected())
        QDBusConnection::disconnectFromBus(name); // a later call tries again
    return bus;
}

} // namespace SessionBus
