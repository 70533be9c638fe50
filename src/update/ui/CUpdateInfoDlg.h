#pragma once
#include "update/UpdateInfo.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <thread>

class CHyperLink;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The update notice. Opened by the start-up check it shows what that check
// loaded and can then be left only by quitting the program; opened by the user
// it fetches the manifest afresh on "立即检查更新". Fetches run on a worker
// thread whose results come back as queued calls; closing the dialog aborts
// the fetch and waits for the worker, so nothing reaches a dialog that is gone.
class CUpdateInfoDlg : public QDialog {
    Q_OBJECT
public:
    // info and noUpdate belong to the owner and outlive the dialog. quitRequest
    // is called after the dialog has closed itself through "退出程序".
    CUpdateInfoDlg(CUpdateInfo* info, std::atomic<int>* noUpdate, int userOpened, QWidget* parent = nullptr,
                   std::function<void()> quitRequest = {});
    ~CUpdateInfoDlg() override;

    // Cancel, Esc and the close box; refused while Cancel is disabled.
    void reject() override;
    void done(int result) override;

    void OnCheckNow();    // "立即检查更新"
    void OnQuitProgram(); // "退出程序"
    void OnNoUpdate();    // nothing newer: tell the user and close

private:
    struct CheckResult {
        int nCompare = -1;
        CUpdateInfo::Fields fields;
    };

    void BuildControls();
    void Check();
    void CheckThread();
    static CheckResult RunCheck(CUpdateInfo* info, bool fetch, const std::atomic<bool>* abort);
    void ShowCheckResult(const CheckResult& result);
    void JoinCheckThread();

    CUpdateInfo* m_pUpdateInfo;
    std::atomic<int>* m_pNoUpdate;
    const int m_bUserOpened;
    std::function<void()> m_quitRequest;

    QLineEdit* m_editCurVersion = nullptr; // 1939
    QLineEdit* m_editNewVersion = nullptr; // 1940
    QLineEdit* m_editVDate = nullptr;      // 1942
    QPlainTextEdit* m_editInfo = nullptr;  // 1938
    CHyperLink* m_linkDownload = nullptr;  // 1941
    QPushButton* m_btnCheck = nullptr;     // 1
    QPushButton* m_btnCancel = nullptr;    // 2
    QPushButton* m_btnQuit = nullptr;      // 1035

    std::thread m_checkThread;
    std::atomic<bool> m_bAbortCheck{false};
    bool m_bClosed = false;
};
