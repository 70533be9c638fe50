#include "platform/ui/DesktopOpen.h"

#include "common/PathCodec.h"
#include "platform/ui/MessageBoxes.h"

#include <QDesktopServices>

namespace DesktopOpen {
namespace {
Handler g_handler;

bool Open(const QUrl& url)
{
    if (g_handler)
        return g_handler(url);
    return QDesktopServices::openUrl(url);
}
}

bool OpenLocalFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    // Built from the path's bytes: QUrl::fromLocalFile would turn bytes that are
    // no valid text into U+FFFD and name another file.
    const QByteArray bytes = EncodePath(path);
    if (!bytes.startsWith('/'))
        return Open(QUrl::fromLocalFile(path));
    return Open(QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode));
}

bool IsWebLink(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

bool OpenWebLink(const QString& address)
{
    if (!IsWebLink(address))
        return false;
    return Open(QUrl(address.trimmed(), QUrl::StrictMode));
}

bool OpenLocalFileOrWarn(QWidget* owner, const QString& path)
{
    if (OpenLocalFile(path))
        return true;
    MessageBoxes::Warn(owner, QStringLiteral("无法打开文件：%1").arg(path));
    return false;
}

bool OpenWebLinkOrWarn(QWidget* owner, const QString& address)
{
    if (OpenWebLink(address))
        return true;
    MessageBoxes::Warn(owner, QStringLiteral("无法打开网址：%1").arg(address));
    return false;
}

void SetHandlerForTesting(Handler handler)
{
    g_handler = std::move(handler);
}

} // namespace DesktopOpen
