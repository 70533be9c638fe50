/*
 * Sends the power-off request to a test handler installed under a mutex, or by default as a
 * non-blocking PowerOff call to the login manager on the system bus.
 */
#include "platform/PowerOff.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_handlerLock;
PowerOffHandler g_handler;

void SendLoginManagerPowerOff()
{
    if (qEnvironmentVariableIsSet("VELLUMARK_NO_POWEROFF"))
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
    call << false; // not interactive: no authentication prompt
    bus.call(call, QDBus::NoBlock);
}
}

void RequestPowerOff()
{
    PowerOffHandler handler;
    {
        QMutexLocker lock(&g_handlerLock);
        // The handler is copied out under the lock and run after the lock is released, so a
        // handler that installs another one does not deadlock.
        handler = g_handler;
    }
    if (handler)
        handler();
    else
        SendLoginManagerPowerOff();
}

void SetPowerOffHandlerForTesting(PowerOffHandler handler)
{
    QMutexLocker lock(&g_handlerLock);
    g_handler = std::move(handler);
}
