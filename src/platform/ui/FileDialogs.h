#pragma once
#include <QString>

#include <functional>

class QWidget;

// Folder and file pickers behind one seam so tests can choose for the user.
namespace FileDialogs {

enum class Kind { Folder, SaveFile, OpenFile };

struct Request {
    Kind kind;
    QString title;  // prompt of the folder picker, title of the file dialogs
    QString filter; // Qt filter text of the file dialogs
    QString startFolder; // where the folder picker opens; empty for the default
};

// The chosen folder, or empty when cancelled. The picker opens in `startFolder`
// when it is given.
QString ChooseFolder(QWidget* parent, const QString& prompt, const QString& startFolder = {});
// The chosen file, or empty when cancelled. The save dialog asks before replacing.
QString ChooseSaveFile(QWidget* parent, const QString& filter);
QString ChooseOpenFile(QWidget* parent, const QString& filter);

// Test seam: while set, no dialog is shown; the handler returns the choice
// (empty for cancel).
using Handler = std::function<QString(const Request&)>;
void SetHandlerForTesting(Handler handler);

} // namespace FileDialogs
