#pragma once
#include "app/AppPieces.h"
#include "app/BatchHost.h"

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

    JobList& Jobs() override { return m_pieces.Jobs(); }
    SettingStruct& Setting() override { return m_pieces.Setting(); }
    FolderScanner& Scanner() override { return *m_pieces.Scanner(); }
    ListFileManager& ListFiles() override { return *m_pieces.ListFiles(); }
    MergeScheduler& Scheduler() override { return *m_pieces.Scheduler(); }
    bool IsClosing() const override { return m_closing; }
    void ImportList(const QString& path) override;
    void CloseWithoutQuestions() override;

signals:
    // The last worker of a run has ended.
    void RunEnded();
    // The session has saved what it keeps and stopped its work.
    void Closed();

private:
    AppPieces m_pieces;
    QTimer m_autosaveTimer;
    QTimer m_secondsTimer;
    bool m_closing = false;
};

// Runs the program headless on its command line; returns the exit status.
// A headless run leaves when its work is done, as --quit-when-done does.
int RunHeadless(int argc, char** argv);
