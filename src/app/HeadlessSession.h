#pragma once
#include "app/BatchHost.h"
#include "app/StatusLine.h"
#include "joblist/JobList.h"
#include "settings/SettingStruct.h"

#include <QObject>
#include <QTimer>

#include <memory>

// The program without a window: the same pieces the main window owns (job
// list, folder scan, list files, merge scheduler, settings, status line and
// run.log) on a core application, started and closed as the window starts and
// closes them. Nothing is shown; events go to run.log.
class HeadlessSession : public QObject, public BatchHost {
    Q_OBJECT
public:
    explicit HeadlessSession(QObject* parent = nullptr);
    ~HeadlessSession() override;

    // Reads the settings and names the current list file, as the window's
    // start-up does.
    void Open();

    JobList& Jobs() override { return m_jobs; }
    SettingStruct& Setting() override { return m_setting; }
    FolderScanner& Scanner() override { return *m_scanner; }
    ListFileManager& ListFiles() override { return *m_listFiles; }
    MergeScheduler& Scheduler() override { return *m_scheduler; }
    bool IsClosing() const override { return m_closing; }
    void ImportList(const QString& path) override;
    void CloseWithoutQuestions() override;

signals:
    // The last worker of a run has ended.
    void RunEnded();
    // The session has saved what it keeps and stopped its work.
    void Closed();

private:
    void CleanUp();

    // Declared first: the workers report to it and may outlive the session.
    std::shared_ptr<StatusLine> m_statusOwner = std::make_shared<StatusLine>();
    StatusLine& m_status = *m_statusOwner;
    JobList m_jobs;
    std::shared_ptr<SettingStruct> m_settingOwner = std::make_shared<SettingStruct>();
    SettingStruct& m_setting = *m_settingOwner;
    std::unique_ptr<FolderScanner> m_scanner;
    std::unique_ptr<ListFileManager> m_listFiles;
    std::unique_ptr<MergeScheduler> m_scheduler;
    QTimer m_autosaveTimer;
    QTimer m_secondsTimer;
    bool m_closing = false;
    bool m_cleanedUp = false;
};

// Runs the program headless on its command line; returns the exit status.
// A headless run leaves when its work is done, as --quit-when-done does.
int RunHeadless(int argc, char** argv);
