#pragma once
#include "app/AppPieces.h"
#include "app/BatchHost.h"
#include "app/StatusLine.h"
#include "app/RunProgress.h"
#include "res/ui/AppIcons.h"
#include "joblist/JobList.h"
#include "settings/SettingStruct.h"

#include <QWidget>

#include <memory>

class CButtonST;
class CExplorer_home;
class CListCtrl_SortItemsEx;
class FolderScanner;
class JobListActions;
class ListFileManager;
class MergeScheduler;
class QLineEdit;
class QTimer;
class TrayController;
class UpdateChecker;

// The main window. It owns the program's state, grouped by the pieces that
// keep it: the job list, the folder scan, the list files, the merge scheduler,
// the settings record, the status line and the update check. This class lays
// out the window, connects the buttons, runs the timers and the close sequence.
class CVellumarkDlg : public QWidget, public BatchHost {
    Q_OBJECT
public:
    explicit CVellumarkDlg(QWidget* parent = nullptr);
    ~CVellumarkDlg() override;

    // Start-up: everything the window needs before it is shown.
    void OnInitDialog();

    // Button handlers.
    void OnHelp();
    void OnSettings();
    void OnAddFolder();
    void OnExportList();
    void OnImportList();
    void OnStartMerge();
    void OnStopMerge();
    void OnAbout();

    // Folder and list-file operations without their pickers (command line, tests).
    void AddFolder(const QString& root);
    void ImportList(const QString& path) override;

    // The close sequence. With questions it is the close box's: settings saved,
    // "要退出来程序吗？", the list saved or offered for export. Without questions
    // (update dialog's "退出程序", unattended runs) it saves what it can and ends.
    // Returns false when the user chose to stay.
    bool RunCloseSequence(bool askQuestions);
    bool IsClosing() const override { return m_bClosing; }
    void CloseWithoutQuestions() override { RunCloseSequence(false); }

    // Timer handlers, public so tests can drive them.
    void OnStatusCountsTimer();
    void OnListAutosaveTimer();
    void OnClockTimer();

    // The pieces, for tests and the command line.
    JobList& Jobs() override { return m_jobs; }
    StatusLine& Status() { return m_status; }
    SettingStruct& Setting() override { return m_setting; }
    MergeScheduler& Scheduler() override { return *m_pieces.Scheduler(); }
    FolderScanner& Scanner() override { return *m_pieces.Scanner(); }
    ListFileManager& ListFiles() override { return *m_pieces.ListFiles(); }
    TrayController& Tray() { return *m_tray; }
    UpdateChecker& Updater() { return *m_updater; }
    CListCtrl_SortItemsEx* ListView() const { return m_listJobs; }
    QLineEdit* CountersEdit() const { return m_editCounts; }
    QLineEdit* StatusEdit() const { return m_editStatus; }
    CButtonST* Button(const QString& caption) const;

signals:
    // The last worker of a run has ended and the shutdown prompt, if any, closed.
    void RunEnded();
    // The window has gone through its close sequence and cleaned up.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildControls();
    void LayOutControls();
    void FitToScreen();
    // A button of `w` by `h` dialog units when the window has room for it.
    CButtonST* AddButton(AppIcons::Glyph glyph, const QString& caption, int w, int h, bool iconAbove);
    void ConnectPieces();
    // Export through the save dialog; false when the list is empty or the
    // dialog was cancelled.
    bool ExportListFromDialog();
    void ConnectRunProgress();
    void ShowRunProgressInTray();
    void ShowRunEndInTray();
    void UpdateTitle();
    void NavigateBanner();
    void CleanUp();

    // Declared first so that the pieces outlive the widgets that show them.
    AppPieces m_pieces;
    StatusLine& m_status = m_pieces.Status();
    JobList& m_jobs = m_pieces.Jobs();
    SettingStruct& m_setting = m_pieces.Setting();
    std::unique_ptr<UpdateChecker> m_updater;

    bool m_bClosing = false;
    bool m_bCleanedUp = false;
    bool m_bShutdownPromptPending = false;
    QString m_strLastPickedFolder; // where the folder picker opens next
    bool m_bPlaced = false;        // sized and centred on its screen at the first show
    RunProgress m_runProgress;

    CListCtrl_SortItemsEx* m_listJobs = nullptr;
    JobListActions* m_listActions = nullptr;
    QLineEdit* m_editCounts = nullptr;
    QLineEdit* m_editStatus = nullptr;
    CExplorer_home* m_banner = nullptr;
    TrayController* m_tray = nullptr;
    QList<CButtonST*> m_buttons;
    QTimer* m_timerCounts = nullptr;
    QTimer* m_timerAutosave = nullptr;
    QTimer* m_timerClock = nullptr;
};
