/*
 * Posts a desktop notification through the Notifications service on the session bus. Send connects
 * without autolaunch and builds the Notify call from the sender's app name, icon name and an
 * optional scaled image hint. It then watches the asynchronous reply; when there is no bus or the
 * reply is an error, the caller's fallback runs instead.
 */
#include "platform/ui/DesktopNotifier.h"

#include "platform/SessionBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The picture sent with a notice: large enough for any service's display.
constexpr int kImageSide = 64;
// Notify's expire_timeout: the service's own default.
constexpr int kServiceDefaultTimeout = -1;

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha, bits per
// sample, channels, RGBA bytes.
QVariant ImageData(const QImage& icon)
{
    // Scaling keeps the aspect ratio, so a 128x64 icon becomes 64x32; the width, height and stride
    // sent come from the scaled image.
    const QImage image = icon.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument data;
    data.beginStructure();
    data << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
         << QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
    data.endStructure();
    return QVariant::fromValue(data);
}
} // namespace

DesktopNotifier::DesktopNotifier(Sender sender, QObject* parent) : QObject(parent), m_sender(std::move(sender)) {}

void DesktopNotifier::Send(const Notice& notice, Fallback fallback)
{
    QDBusConnection bus = SessionBus::Connect();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QVariantMap hints{{QStringLiteral("desktop-entry"), m_sender.iconName}};
    if (!m_sender.icon.isNull())
        hints.insert(QStringLiteral("image-data"), ImageData(m_sender.icon));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Replaces-id 0 asks for a new notice; the empty list means no actions.
    call << m_sender.appName << uint(0) << m_sender.iconName << notice.summary << notice.body << QStringList() << hints
         << kServiceDefaultTimeout;
    // A reply that does not come within kAnswerTimeoutMs also arrives as an error, so the fallback
    // runs then too.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [fallback = std::move(fallback)](QDBusPendingCallWatcher* w) {
        if (QDBusPendingReply<uint>(*w).isError())
            fallback();
        w->deleteLater();
    });
}
