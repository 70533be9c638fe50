/*
 * Runs the platform folder picker and keeps its answer only when it names an existing folder;
 * otherwise Path() stays unchanged.
 */
#include "platform/ui/CDirDialog.h"

#include "platform/ui/FileDialogs.h"

#include <QDir>
#include <QFileInfo>

bool CDirDialog::Browse(QWidget* owner)
{
    const QString chosen = FileDialogs::ChooseFolder(owner, m_strPrompt, m_strStartFolder);
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir())
        return false;
    m_strPath = QDir::cleanPath(chosen); // "/" stays "/", no trailing slash otherwise
    return true;
}
