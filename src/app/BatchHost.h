#pragma once
class FolderScanner;
class JobList;
class ListFileManager;
class MergeScheduler;
class QString;
class SettingStruct;

// What an unattended run drives: the main window, or the headless session. Both
// own the same pieces, so the command line works alike on either.
class BatchHost {
public:
    virtual JobList& Jobs() = 0;
    virtual SettingStruct& Setting() = 0;
    virtual FolderScanner& Scanner() = 0;
    virtual ListFileManager& ListFiles() = 0;
    virtual MergeScheduler& Scheduler() = 0;
    virtual bool IsClosing() const = 0;
    // Loads a job list as "导入" does.
    virtual void ImportList(const QString& path) = 0;
    // Saves the settings and the current list file, stops the run and ends the
    // session, asking nothing.
    virtual void CloseWithoutQuestions() = 0;

protected:
    ~BatchHost() = default;
};
