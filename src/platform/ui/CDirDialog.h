#pragma once
#include <QString>

class QWidget;

// The folder picker: a thin wrapper over the platform's folder dialog with a
// prompt text. Browse() fills Path() and returns true when the user chose a folder.
class CDirDialog {
public:
    explicit CDirDialog(QString prompt) : m_strPrompt(std::move(prompt)) {}
    virtual ~CDirDialog() = default;

    // The folder the picker opens in; empty for the platform's default.
    void SetStartFolder(const QString& folder) { m_strStartFolder = folder; }
    bool Browse(QWidget* owner = nullptr);
    QString Path() const { return m_strPath; }

    // Asked on every selection change; its result enables the OK button.
    virtual bool SelChanged(const QString& /*path*/, QString& /*statusText*/) { return true; }

private:
    QString m_strPrompt;
    QString m_strPath;
    QString m_strStartFolder;
};
