#pragma once
#include "update/ManifestLoader.h"
#include "update/UpdateInfo.h"

#include <QDialog>

#include <functional>

class CHyperLink;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The update notice. Opened by the start-up check it shows what that check
// loaded and can then be left only by quitting the program; opened by the user
// it fetches the manifest afresh on "立即检查更新". The fetch runs on the event
// loop and belongs to the dialog: closing the dialog aborts it, so no result
// reaches a dialog that has closed.
class CUpdateInfoDlg : public QDialog {
    Q_OBJECT
public:
    // info and noUpdate belong to the owner and outlive the dialog. quitRequest
    // is called after the dialog has closed itself through "退出程序".
    CUpdateInfoDlg(CUpdateInfo* info, int* noUpdate, int userOpened, QWidget* parent = nullptr,
                   std::function<void()> quitRequest = {});

    // Cancel, Esc and the close box; refused while Cancel is disabled.
    void reject() override;
    void done(int result) override;

    void OnCheckNow();    // "立即检查更新"
    void OnQuitProgram(); // "退出程序"
    void OnNoUpdate();    // nothing newer: tell the user and close

private:
    void BuildControls();
    // Shows what the record holds: the update, or "没有可用的更新！".
    void Check();
    // Starts the check: a fresh fetch when the user opened the dialog, then Check.
    void CheckThread();

    CUpdateInfo* m_pUpdateInfo;
    int* m_pNoUpdate;
    const int m_bUserOpened;
    std::function<void()> m_quitRequest;

    QLineEdit* m_editCurVersion = nullptr;
    QLineEdit* m_editNewVersion = nullptr;
    QLineEdit* m_editVDate = nullptr;
    QPlainTextEdit* m_editInfo = nullptr;
    CHyperLink* m_linkDownload = nullptr;
    QPushButton* m_btnCheck = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QPushButton* m_btnQuit = nullptr;

    ManifestLoader m_checkLoad;
    bool m_bClosed = false;
};
