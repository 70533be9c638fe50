#pragma once
#include "app/StatusLine.h"
#include "joblist/JobList.h"
#include "settings/SettingStruct.h"

#include <memory>

class FolderScanner;
class ListFileManager;
class MergeScheduler;

// The program's working pieces, the same with a window or without: the job
// list, the folder scan, the list files, the merge scheduler, the settings and
// the status line with run.log. Owned by the main window or the headless
// session, which start and close them alike.
class AppPieces {
public:
    AppPieces();
    // Releases the pieces if that has not been done.
    ~AppPieces();
    AppPieces(const AppPieces&) = delete;
    AppPieces& operator=(const AppPieces&) = delete;

    StatusLine& Status() { return *m_status; }
    JobList& Jobs() { return m_jobs; }
    SettingStruct& Setting() { return *m_setting; }
    // Null once released.
    FolderScanner* Scanner() const { return m_scanner.get(); }
    ListFileManager* ListFiles() const { return m_listFiles.get(); }
    MergeScheduler* Scheduler() const { return m_scheduler.get(); }

    // Start-up: reads the settings (saying so in the status line when the file
    // cannot be read) and names the current list file from them.
    void LoadSettings();
    // Closing without questions: the list into the current list file, unless
    // it is one the user must name first.
    void SaveListWithoutQuestions();
    // Stops the run and waits up to `waitMs` for its merges to stop (tools
    // killed, partial outputs removed), keeps the results of jobs that ended
    // meanwhile in the current list file, and lets the scan, the list files
    // and the scheduler go. A worker that has not stopped by then is left
    // behind; it holds its own share of what it reports to.
    void Release(int waitMs);

private:
    // Declared first so that they outlive every piece that reports to them;
    // shared with the merge workers.
    std::shared_ptr<StatusLine> m_status = std::make_shared<StatusLine>();
    JobList m_jobs;
    std::shared_ptr<SettingStruct> m_setting = std::make_shared<SettingStruct>();
    std::unique_ptr<FolderScanner> m_scanner;
    std::unique_ptr<ListFileManager> m_listFiles;
    std::unique_ptr<MergeScheduler> m_scheduler;
};
