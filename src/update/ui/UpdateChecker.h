#pragma once
#include "update/ManifestLoader.h"
#include "update/UpdateInfo.h"

#include <QObject>
#include <QPointer>

#include <vector>

class CUpdateInfoDlg;
class QWidget;

// The main window's share of the update check: the record, the two flags, the
// start-up check and the handler of the "检查更新" button. Everything runs on
// the window's thread. The owner connects UpdateFound (queued) to its
// handler, which calls OnCheckUpdate, and QuitRequested to its close sequence
// without questions, and calls Shutdown when it closes.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    explicit UpdateChecker(QObject* parent = nullptr);
    // Aborts a start-up check in flight.
    ~UpdateChecker() override;

    // Starts the start-up check on the event loop, once; SetCurrent must have
    // been called. Nothing is fetched when the manifest address is empty, and
    // UpdateCheckEnded follows all the same.
    void UpdateCheckThread();

    // Ends the update check for good: aborts the start-up check wherever it
    // is and closes every update dialog still open. OnCheckUpdate does
    // nothing afterwards. The checker itself must outlive the modal loops of
    // those dialogs, which return only after this call.
    void Shutdown();

    // Runs the update dialog modally; afterwards the dialog counts as opened
    // by the user. Emits QuitRequested last when the user chose "退出程序".
    void OnCheckUpdate(QWidget* parent);

    CUpdateInfo m_updateInfo;
    // 1 unless the start-up check is having the dialog opened.
    int m_bUserOpened = 1;
    // Would be set by a comparison meaning "no update"; CompareVersion never
    // gives one, so it stays 0 and the dialog always opens.
    int m_bNoUpdate = 0;

signals:
    // The start-up check found a newer version: open the dialog.
    void UpdateFound();
    // The start-up check has ended, after UpdateFound when it found one.
    void UpdateCheckEnded();
    void QuitRequested();

private:
    void OnStartUpManifestLoaded();

    ManifestLoader m_startUpLoad{m_updateInfo};
    bool m_bStarted = false;
    bool m_bStop = false;
    // The dialogs whose modal loops run (a start-up notice can open on top of
    // a dialog the user opened).
    std::vector<QPointer<CUpdateInfoDlg>> m_openDialogs;
};
