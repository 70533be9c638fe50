#pragma once
#include <QString>

#include <functional>

class QWidget;

// Every message box of the program goes through here, so tests can answer them.
namespace MessageBoxes {

// The application's name, the caption of warnings.
QString AppCaption();

enum class Kind { Warning, Information, Confirmation };

struct Request {
    Kind kind;
    QString text;
    QString caption;
};

// OK-only warning box with the exclamation icon and the application's name.
void Warn(QWidget* parent, const QString& text);
// OK-only plain box with the application's name as caption.
void Inform(QWidget* parent, const QString& text);
// Yes/No question without icon; true only for Yes.
bool Confirm(QWidget* parent, const QString& text, const QString& caption);

// Test seam: while set, no box is shown; the handler gets every request and
// returns true for Yes (ignored for warnings). An empty handler restores boxes.
using Handler = std::function<bool(const Request&)>;
void SetHandlerForTesting(Handler handler);

} // namespace MessageBoxes
