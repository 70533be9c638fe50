#pragma once
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

// Hands files and web links to the desktop's handler (xdg-open, started from an
// argument vector, never a command line). Handing over does not wait: true
// means xdg-open was started; whether the desktop had a handler is known only
// when it ends.
namespace DesktopOpen {

// Opens a local file (as a file URL) with the desktop's handler.
bool OpenLocalFile(const QString& path);
// Opens an http or https address; any other scheme is refused (false).
bool OpenWebLink(const QString& address);
bool IsWebLink(const QString& address);

// The same, but a file or address that could not be handed over is named in a
// warning box owned by `owner`, so that nothing fails in silence: at once when
// it could not be handed over, later when xdg-open ends with a failure (no
// handler for the type, say).
bool OpenLocalFileOrWarn(QWidget* owner, const QString& path);
bool OpenWebLinkOrWarn(QWidget* owner, const QString& address);

// Test seam: while set, the handler receives the URL instead of the desktop.
using Handler = std::function<bool(const QUrl&)>;
void SetHandlerForTesting(Handler handler);

} // namespace DesktopOpen
