#include "platform/ui/DesktopOpen.h"

#include "common/PathCodec.h"
#include "platform/ui/MessageBoxes.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

namespace DesktopOpen {
namespace {
Handler g_handler;

// Called when the desktop turned out not to open the target after all.
using Failed = std::function<void()>;

// Hands the URL to xdg-open, started from an argument vector. It is started at
// once but not waited for: its exit status comes later, and a non-zero one
// (no handler for the type, a handler that failed) or a crash calls `failed`.
// False when xdg-open is not there to start.
bool OpenWithXdgOpen(const QUrl& url, Failed failed)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        return false;
    // Owned by the application: it may outlive the widget that asked. Killing
    // it at exit leaves a viewer it started running.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    process->setArguments({QString::fromLatin1(url.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         if ((status != QProcess::NormalExit || exitCode != 0) && failed)
                             failed();
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash also ends in finished()
        if (failed)
            failed();
        process->deleteLater();
    });
    process->start();
    return true;
}

bool Open(const QUrl& url, Failed failed = {})
{
    if (g_handler)
        return g_handler(url);
    return OpenWithXdgOpen(url, std::move(failed));
}

QUrl LocalFileUrl(const QString& path)
{
    // Built from the path's bytes: QUrl::fromLocalFile would turn bytes that are
    // no valid text into U+FFFD and name another file.
    const QByteArray bytes = EncodePath(path);
    if (!bytes.startsWith('/'))
        return QUrl::fromLocalFile(path);
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

// Warns about `text` later, when the owner may be gone: then without owner.
Failed WarnLater(QWidget* owner, const QString& text)
{
    return [owner = QPointer<QWidget>(owner), text] { MessageBoxes::Warn(owner.data(), text); };
}

QString CannotOpenFile(const QString& path)
{
    return QStringLiteral("无法打开文件：%1").arg(path);
}

QString CannotOpenLink(const QString& address)
{
    return QStringLiteral("无法打开网址：%1").arg(address);
}
} // namespace

bool OpenLocalFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    return Open(LocalFileUrl(path));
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
    if (!path.isEmpty() && Open(LocalFileUrl(path), WarnLater(owner, CannotOpenFile(path))))
        return true;
    MessageBoxes::Warn(owner, CannotOpenFile(path));
    return false;
}

bool OpenWebLinkOrWarn(QWidget* owner, const QString& address)
{
    if (IsWebLink(address) && Open(QUrl(address.trimmed(), QUrl::StrictMode), WarnLater(owner, CannotOpenLink(address))))
        return true;
    MessageBoxes::Warn(owner, CannotOpenLink(address));
    return false;
}

void SetHandlerForTesting(Handler handler)
{
    g_handler = std::move(handler);
}

} // namespace DesktopOpen
