#pragma once
#include "common/BackgroundTask.h"
#include "joblist/ListFile.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class EventReporter;
class JobList;

// The current list file (m_strLastList) and the import thread behind "导出",
// "导入", the two-minute autosave and the close sequence. Lives on the UI thread.
//
// A stored list file is only ever written with a list that was read from it or
// saved to it in this run: the file named in the settings at start is kept for
// the settings but is not a target ("bound") until the user exports or imports;
// an import that did not read its file to the end unbinds it again. The window
// title names the file exactly while it is bound.
class ListFileManager : public QObject {
    Q_OBJECT
public:
    ListFileManager(JobList& jobs, EventReporter& status, QObject* parent = nullptr);
    // Stops a running import and waits for it. Destroy it before the job list.
    ~ListFileManager() override;

    QString LastList() const { return m_strLastList; }
    void SetLastListFromSettings(const QString& path);
    bool IsBound() const { return m_bBound; }
    // The current list file while it is bound, else "": the file the window
    // title names.
    QString BoundListFile() const { return m_bBound ? m_strLastList : QString(); }

    // Writes the list to the chosen file (".list" appended to a name without
    // extension), which becomes the current list file even if writing failed;
    // returns the path used. Does nothing with an empty list (returns "").
    // The rows are taken at once; the file is written on a thread of its own
    // and "导出完成" shown once it is. An export still writing is waited for.
    QString ExportTo(const QString& chosenPath);
    bool IsExporting() const { return m_hExportThread.IsRunning(); }
    // Serves events until a running export has written and reported; false
    // when `timeoutMs` passed first (negative: no limit).
    bool FinishExport(int timeoutMs);

    enum class ImportResult { Started, Busy };
    // Makes `path` the current list file and replaces the list with its jobs on
    // a background thread; Busy while an earlier import was not collected. A
    // file that proves to be no list leaves the list as it was, and the list
    // file that was current before stays so (ImportRefused tells).
    ImportResult ImportFrom(const QString& path);
    // The warning about a file that is no list.
    static QString NotAListMessage(const QString& path);

    // Writes the list to the current list file when it has rows, the file is
    // bound and no import is reading it; true when written. A running export
    // ends first, so the files are written in the order asked. The file is
    // written on the writer thread while this thread serves its events (user
    // input aside), so the window stays live even for a long list.
    bool Autosave();
    // The same write, begun and left to run: the two-minute autosave. False
    // when nothing was begun (no bound file, or a write still going).
    bool StartAutosave();
    // Closing with rows but no bound file: the window offers to export.
    bool NeedsExportQuestion() const;
    // The whole list was cleared: no current list file any more.
    void OnListCleared();

    ThreadFlagWord& ImportFlags() { return m_hImportThread.Flags(); }
    bool IsImporting() const;
    bool WaitForImportIdle(int timeoutMs);

signals:
    // `path` was no list file; emitted before ImportDone.
    void ImportRefused(const QString& path);
    void ImportDone();
    // BoundListFile() changed to `path`.
    void BoundListFileChanged(const QString& path);

private:
    void ImportThreadProc(const QString& path, const ThreadFlagWord& flags);
    void OnImportDone();
    void SetCurrentList(const QString& path, bool bound);
    // Says in the status line and the log which rows the list file could not hold.
    void ReportLeftOut(const std::vector<ListFile::LeftOutRow>& rows);
    bool MayAutosave();
    using WriteDone = std::function<void(bool written, const std::vector<ListFile::LeftOutRow>& leftOut)>;
    // Takes the rows now and writes them to `path` on the writer thread after
    // any earlier write; `done` runs on this thread once the file is written.
    void WriteInBackground(const QString& path, WriteDone done);

    JobList& m_jobs;
    EventReporter& m_status;
    QString m_strLastList;
    bool m_bBound = false;
    std::atomic<bool> m_bImporting{false};
    QString m_strImportPath; // the file the running or last import reads
    QString m_strListBeforeImport; // the current list file when it began
    bool m_bBoundBeforeImport = false;
    std::atomic<ListFile::LoadResult> m_importResult{ListFile::LoadResult::Completed};
    std::unique_ptr<ListFile::ImportMarker> m_importMarker;
    BackgroundTask m_hImportThread; // its flag word is ImportFlags()
    BackgroundTask m_hExportThread; // destroyed first: a running export is waited for
};
