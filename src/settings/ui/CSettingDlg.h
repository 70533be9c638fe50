#pragma once
#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class SettingStruct;

// The settings dialog. It edits the main window's record in place and writes
// it to the settings file itself when "保存参数" succeeds; Escape and the close
// box close it without a transfer. Controls carry object names for tests:
// editSavePath, btnSelectFolder, radioToFolder, radioToSource, checkKeepTree, editThreadCount,
// checkOverride, editInterval, checkShutdown, btnSave.
class CSettingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSettingDlg(SettingStruct* setting, QWidget* parent = nullptr);

    void OnSelectFolder();
    void OnSaveParams();

private:
    void BuildControls();
    void TransferToControls();
    // Stores the fields into the record in their fixed order; stops at the
    // first field that fails its check, after telling the user.
    bool TransferFromControls();
    bool ReadNumberField(QLineEdit* edit, unsigned* value);
    void FailField(QLineEdit* edit, const QString& message);

    SettingStruct* m_pSetting; // not owned
    QLineEdit* m_editSavePath = nullptr;
    QPushButton* m_btnSelectFolder = nullptr;
    QButtonGroup* m_groupSaveTo = nullptr;
    QCheckBox* m_checkKeepTree = nullptr; // only with outputs in one folder
    QLineEdit* m_editThreadCount = nullptr;
    QCheckBox* m_checkOverride = nullptr;
    QLineEdit* m_editInterval = nullptr;
    QCheckBox* m_checkShutdown = nullptr;
    QPushButton* m_btnSave = nullptr;
};
