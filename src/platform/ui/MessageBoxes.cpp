/*
 * Each box goes to the test handler when one is set, carrying its kind, text and caption.
 * Otherwise a QMessageBox is built and run modally, and only Confirm reports the user's answer.
 */
#include "platform/ui/MessageBoxes.h"

#include <QMessageBox>

namespace MessageBoxes {
namespace {
Handler g_handler;

bool Answer(const Request& request)
{
    // With no handler the answer is false, the same as No. Every caller checks g_handler first, so
    // this default is not reached from the shown callers.
    return g_handler ? g_handler(request) : false;
}
}

QString AppCaption()
{
    return QStringLiteral("Vellumark");
}

void Warn(QWidget* parent, const QString& text)
{
    if (g_handler) {
        // The handler's answer is discarded for warnings and plain notices.
        Answer({Kind::Warning, text, AppCaption()});
        return;
    }
    QMessageBox::warning(parent, AppCaption(), text, QMessageBox::Ok);
}

void Inform(QWidget* parent, const QString& text)
{
    if (g_handler) {
        Answer({Kind::Information, text, AppCaption()});
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, AppCaption(), text, QMessageBox::Ok, parent);
    box.exec();
}

bool Confirm(QWidget* parent, const QString& text, const QString& caption)
{
    if (g_handler)
        return Answer({Kind::Confirmation, text, caption});
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    // No is the default button, so pressing Enter without choosing does not confirm.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void SetHandlerForTesting(Handler handler)
{
    g_handler = std::move(handler);
}

} // namespace MessageBoxes
