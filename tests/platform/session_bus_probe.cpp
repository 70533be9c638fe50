// Asks libdbus for the session bus the way Qt's own parts do
// (QDBusConnection::sessionBus()), after SessionBus::PreventAutolaunch when the
// first argument is "prevent", and prints whether it connected and libdbus's
// error. A fresh process: the session bus connection is made once per process.
#include "platform/SessionBus.h"

#include <QCoreApplication>
#include <QDBusError>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "prevent"))
        SessionBus::PreventAutolaunch();
    QCoreApplication app(argc, argv);
    const QDBusConnection bus = QDBusConnection::sessionBus();
    std::printf("%s\n%s\n", bus.isConnected() ? "connected" : "not connected",
                qUtf8Printable(bus.lastError().message()));
    return 0;
}
