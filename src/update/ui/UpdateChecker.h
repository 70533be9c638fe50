#pragma once
#include "update/UpdateInfo.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <thread>
#include <vector>

class CUpdateInfoDlg;
class QWidget;

// The main window's share of the update check: the record, the two flags, the
// start-up check thread and the handler of the "检查更新" button. The owner
// connects UpdateFound (queued) to its handler, which calls OnCheckUpdate, and
// QuitRequested to its close sequence without questions, and calls Shutdown
// when it closes.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    explicit UpdateChecker(QObject* parent = nullptr);
    // Aborts a start-up fetch in progress and waits for the thread.
    ~UpdateChecker() override;

    // Starts the start-up check; SetCurrent must have been called. Nothing is
    // fetched when the manifest address is empty.
    void StartUpdateCheckThread();

    // Ends the update check for good: aborts the start-up check wherever it
    // is, waits for its thread and closes every update dialog still open.
    // OnCheckUpdate does nothing afterwards. The checker itself must outlive
    // the modal loops of those dialogs, which return only after this call.
    void Shutdown();

    // Runs the update dialog modally; afterwards the dialog counts as opened
    // by the user. Emits QuitRequested last when the user chose "退出程序".
    void OnCheckUpdate(QWidget* parent);

    // Waits for the start-up check to end (tests).
    void WaitForUpdateCheckThread();

    CUpdateInfo m_updateInfo;
    // 1 unless the start-up check is having the dialog opened.
    std::atomic<int> m_bUserOpened{1};
    // Would be set by a comparison meaning "no update"; CompareVersion never
    // gives one, so it stays 0 and the dialog always opens.
    std::atomic<int> m_bNoUpdate{0};

signals:
    // A newer version was found at start-up: open the dialog on the UI thread.
    // Emitted on the check thread.
    void UpdateFound();
    void QuitRequested();

private:
    void UpdateCheckThread();

    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    // The dialogs whose modal loops run (a start-up notice can open on top of
    // a dialog the user opened).
    std::vector<QPointer<CUpdateInfoDlg>> m_openDialogs;
};
