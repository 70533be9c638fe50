#pragma once
#include <QString>
#include <QUrl>

#include <functional>

// Hands files and web links to the desktop's handler; never a command line.
namespace DesktopOpen {

// Opens a local file (as a file URL) with the desktop's handler.
bool OpenLocalFile(const QString& path);
// Opens an http or https address; any other scheme is refused (false).
bool OpenWebLink(const QString& address);
bool IsWebLink(const QString& address);

// Test seam: while set, the handler receives the URL instead of the desktop.
using Handler = std::function<bool(const QUrl&)>;
void SetHandlerForTesting(Handler handler);

} // namespace DesktopOpen
