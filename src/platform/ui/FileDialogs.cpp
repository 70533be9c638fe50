/*
 * Each picker hands a Request to the test handler when one is set and returns its answer as the
 * choice. With no handler it shows the matching Qt dialog and returns that dialog's result.
 */
#include "platform/ui/FileDialogs.h"

#include <QFileDialog>

namespace FileDialogs {
namespace {
Handler g_handler;
}

QString ChooseFolder(QWidget* parent, const QString& prompt, const QString& startFolder)
{
    // The request fills only the fields its kind uses: the folder picker leaves the filter empty,
    // and the file dialogs leave the title and start folder empty.
    if (g_handler)
        return g_handler({Kind::Folder, prompt, {}, startFolder});
    return QFileDialog::getExistingDirectory(parent, prompt, startFolder, QFileDialog::ShowDirsOnly);
}

QString ChooseSaveFile(QWidget* parent, const QString& filter)
{
    if (g_handler)
        return g_handler({Kind::SaveFile, {}, filter, {}});
    return QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
}

QString ChooseOpenFile(QWidget* parent, const QString& filter)
{
    if (g_handler)
        return g_handler({Kind::OpenFile, {}, filter, {}});
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

void SetHandlerForTesting(Handler handler)
{
    g_handler = std::move(handler);
}

} // namespace FileDialogs
