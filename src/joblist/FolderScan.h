#pragma once
#include "common/BackgroundTask.h"

#include <QObject>
#include <QString>

class EventReporter;
class JobList;

// The folder scan behind "添加目录": walks a chosen folder on a background thread
// and appends a waiting job for every folder below it (itself included) that
// directly holds two or more PDF files, children before parents. Folders with
// fewer are reported in the status line and run.log. Lives on the UI thread.
class FolderScanner : public QObject {
    Q_OBJECT
public:
    FolderScanner(JobList& jobs, EventReporter& status, QObject* parent = nullptr);
    // Asks a running walk to stop and waits for it: closing the window during a
    // scan neither hangs nor crashes. Destroy it before the job list.
    ~FolderScanner() override;

    enum class AddResult { Started, AlreadyListed, Busy };
    // The steps after the picker: refuses a folder already listed, and a second
    // scan beside a running one; otherwise starts the scan of `chosenRoot`.
    AddResult OnAddFolder(const QString& chosenRoot);

    bool IsRunning() const;
    // Serves the UI thread's events until the scan was collected; false on timeout.
    bool WaitForIdle(int timeoutMs);

signals:
    // The scan thread ended and was collected.
    void ScanDone();

private:
    void ScanThreadProc(const QString& root, const ThreadFlagWord& flags);
    void ScanFolder(const QString& name, const QString& path, const ThreadFlagWord& flags);
    void OnScanDone();

    JobList& m_jobs;
    EventReporter& m_status;
    QString m_strScanRoot;
    BackgroundTask m_hScanThread; // runs ScanThreadProc; its flag word marks the scan running
};
