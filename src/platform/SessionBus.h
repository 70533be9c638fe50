#pragma once
#include <QDBusConnection>
#include <QString>

// The user's session bus, used only where one is running. Asked for the
// session bus and finding no address, libdbus (and with it Qt's
// QDBusConnection::sessionBus(), which the tray icon and the accessibility
// bridge use) starts a bus daemon of its own ("autolaunch"), which outlives
// the program: one more daemon per run under a bare X server.
namespace SessionBus {

// The running session bus: DBUS_SESSION_BUS_ADDRESS, else the user's bus
// socket $XDG_RUNTIME_DIR/bus; empty when there is none. An address that asks
// for a bus to be started ("autolaunch:") counts as none.
QString Address();

// To be called before anything reaches D-Bus: where there is no session bus,
// DBUS_SESSION_BUS_ADDRESS is pointed at an address that cannot connect, so
// that no part of the process, nor its children, autolaunches one.
void PreventAutolaunch();

// A connection to the bus at Address(), never through autolaunch; not
// connected when there is no bus or it cannot be reached.
QDBusConnection Connect();

} // namespace SessionBus
