#pragma once
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

// A bus daemon of the test's own, listening on <dir>/bus, with no service
// files: nothing is started on it. It ends with the test process.
class PrivateBus {
public:
    explicit PrivateBus(const QString& dir)
    {
        const QString config = dir + QStringLiteral("/bus.conf");
        QFile file(config);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                  "<allow own=\"*\"/></policy></busconfig>")
                       .arg(dir)
                       .toUtf8());
        file.close();
        // The daemon gets SIGTERM if the test process dies, so a crash leaves no daemon running.
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // The address is printed once the daemon listens.
        while (m_daemon.waitForReadyRead() && !m_daemon.canReadLine()) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        EXPECT_FALSE(m_address.isEmpty()) << "dbus-daemon did not start";
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
    QString Address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

// What a notification service is asked: one call of Notify.
struct NotifyCall {
    QString appName, appIcon, summary, body;
    QVariantMap hints;
};

// Stands in for the desktop's notification service on a bus.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit StandInNotifications(const QString& address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("stand-in notifications")))
    {
        // ExportAllSlots exposes Notify under the interface name given in the class info.
        EXPECT_TRUE(m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                         QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(m_bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    ~StandInNotifications() override
    {
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in notifications"));
    }
    QList<NotifyCall> calls;

public slots:
    uint Notify(const QString& appName, uint, const QString& appIcon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        calls.append({appName, appIcon, summary, body, hints});
        // Returns the running call count as the notification ID, so IDs go 1, 2, … in call order.
        return uint(calls.size());
    }

private:
    QDBusConnection m_bus;
};
