#pragma once
#include "common/ThreadFlags.h"
#include "joblist/JobState.h"
#include "joblist/JobStatus.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// A job's identity while it is worked on: unlike the row index it survives
// sorting, deleting and appending rows.
using JobId = quint64;

// The job list itself: the rows with their text cells, job states, tick marks
// and stable identities, and the set of folders already listed. Every thread reads
// and writes it directly; one lock guards the rows, one the folder set, and one
// makes taking a waiting job atomic among the workers. No call waits for the
// window: the list view learns of changes through TakeChanges.
//
// Rows are appended at the end by any thread; they are reordered or removed
// (sort, delete) only by the thread that presents them, except that an import
// replaces the whole list (RemoveAllJobs), which the presenter sees as a reset.
class JobStore {
public:
    // The columns that hold text as it was given: name, path and output. The
    // status column shows the row's state.
    static constexpr int kTextColumns = COL_STATUS;
    static_assert(COL_STATUS == COL_COUNT - 1, "the status is the last column");

    struct Row {
        JobId id = 0;
        std::array<QString, kTextColumns> cells;
        JobState state;
        bool ticked = false;
        bool changed = false; // listed in m_changedRows
        bool held = false;    // a worker took it and has not written its final state
        QString reason;       // why the job failed: the user's words, the merge program's on a second line
        QString output;       // the output path planned or claimed for the job
    };

    // --- any thread ---------------------------------------------------------
    // Appends a job; -1 (nothing added) when name or path is empty, else 0.
    int InsertJob(const QString& name, const QString& path, const QString& output, const JobState& state);
    // Adds `path` to the listed folders; false when it is listed already. A
    // folder is one whether or not its path ends in "/": the set compares
    // FolderKey, the rows keep the path as it was given.
    bool TryAddFolder(const QString& path);
    bool IsFolderListed(const QString& path) const;
    void ForgetFolder(const QString& path);
    void ForgetAllFolders();
    // The path the folder set compares: without trailing "/" unless it is "/".
    static QString FolderKey(const QString& path);
    // Deletes every row, then forgets every listed folder.
    void RemoveAllJobs();

    int RowCount() const;
    int CountDoneJobs() const;
    // Shows every row to `visit`, top to bottom, under one hold of the lock
    // (so `visit` must not call the store): a whole-list copy in one go.
    void VisitRows(const std::function<void(const Row& row)>& visit) const;
    // The text a cell shows; the status column's is made from the row's state.
    QString Cell(int row, int column) const;
    // Writes a text column; the status column is written as a state.
    void SetCell(int row, int column, const QString& text);
    JobState StateAt(int row) const;
    void SetState(int row, const JobState& state);
    JobId IdAt(int row) const;
    // The row that holds job `id` now, or -1 when it was deleted.
    int RowOf(JobId id) const;
    // Access by job identity: a job deleted meanwhile is skipped silently.
    void SetJobCell(JobId id, int column, const QString& text);
    QString JobCell(JobId id, int column) const;
    void SetJobState(JobId id, const JobState& state);
    JobState StateOf(JobId id) const;
    bool IsTicked(int row) const;
    void SetTicked(int row, bool ticked);
    void SetAllTicked(bool ticked);

    // Takes row `row` when it waits and no stop is asked for: reads the state
    // and makes it Taken as one step under the pick lock. The job is then held
    // by the taking worker until FinishJob or ReleaseJob.
    struct PickedJob {
        JobId id;
        QString name;
        QString path;
    };
    std::optional<PickedJob> PickIfWaiting(int row, const ThreadFlagWord& stop);
    // The first waiting row at or below `fromRow`, taken the same way; `row`
    // receives its index. Nothing when no row waits there.
    std::optional<PickedJob> PickNextWaiting(int fromRow, const ThreadFlagWord& stop, int& row);
    // Writes the job's final state and lets go of it, as one step.
    void FinishJob(JobId id, const JobState& finalState);
    // Lets go of the job without a final state (its worker stopped): it is
    // Stopped, showing what it showed. Repeatable.
    void ReleaseJob(JobId id);
    bool IsHeld(int row) const;
    // Lets go of a taken job when it leaves the scope that took it, however.
    class JobHold {
    public:
        JobHold(JobStore& store, JobId id) : m_store(store), m_id(id) {}
        ~JobHold() { m_store.ReleaseJob(m_id); }
        JobHold(const JobHold&) = delete;
        JobHold& operator=(const JobHold&) = delete;

    private:
        JobStore& m_store;
        JobId m_id;
    };

    // The failure reason kept beside a row; empty when there is none.
    void SetJobReason(JobId id, const QString& reason);
    QString JobReason(JobId id) const;
    QString Reason(int row) const;

    // Puts the given rows (indices, any order) back to waiting with no output
    // and no reason, except rows a worker holds; returns how many rows it changed.
    int RequeueRows(std::vector<int> rows);

    // Output paths. No two jobs of the list may write one file: a run plans
    // every job's output before it starts, and a job without a plan (a row
    // added during the run, or a plan made for other settings) claims one
    // when it is merged.
    struct OutputSubject {
        JobId id;
        QString name;
        QString path;
    };
    // Every row's job, top to bottom.
    std::vector<OutputSubject> OutputSubjects() const;
    // Replaces the plan: the jobs listed get their path, made for the
    // settings that `context` names; every other job has none. Each waiting
    // row not held by a worker shows its path in the output column.
    void SetOutputPlan(const QString& context, const std::vector<std::pair<JobId, QString>>& outputs);
    // A pinned plan (a shard's, made over the whole list) is not replaced.
    void PinOutputPlan();
    bool IsOutputPlanPinned() const;
    // The path job `id` writes: its planned one when it was planned for
    // `context`; else `wanted` when no other job holds that file, else the
    // first free "<stem> (2).pdf", "<stem> (3).pdf" ... The job holds the
    // path from then on.
    QString ClaimOutput(JobId id, const QString& context, const QString& wanted);

    // --- the presenting thread ----------------------------------------------
    // Removes the given rows (indices, any order); returns their paths.
    QStringList RemoveRows(std::vector<int> rows);
    // Reorders the rows by the text `column` shows, compared code unit by code
    // unit; whole rows move with their ticks. Stable.
    void SortByColumn(int column, bool ascending);

    // What changed since the last call: the row count now, whether the rows
    // were replaced as a whole, and the rows whose cells or ticks changed (in
    // ascending order, appended rows included).
    struct Changes {
        int rowCount = 0;
        bool reset = false;
        bool allChanged = false; // rows moved under pending changes: repaint all
        std::vector<int> changedRows;
    };
    Changes TakeChanges();
    // Called (under the store's lock, so it must only post) when the store
    // changes after the last TakeChanges; nullptr to stop.
    void SetChangeNotifier(std::function<void()> notify);
    // Sees every write that changes a cell, with the job and the text the cell
    // shows now, on the writing thread and under the store's lock (it must not
    // call back). For tests that follow a job's status texts one by one.
    using CellObserver = std::function<void(JobId id, int column, const QString& text)>;
    void SetCellObserver(CellObserver observe);

private:
    void MarkChanged(int row, int column); // m_rowsLock held
    void SetCellLocked(int row, int column, const QString& text); // m_rowsLock held
    void SetStateLocked(int row, const JobState& state);          // m_rowsLock held
    static QString CellText(const Row& r, int column);
    void NotifyOnce();                   // m_rowsLock held
    int RowOfLocked(JobId id) const;     // m_rowsLock held
    void ForgetRowIndex();               // m_rowsLock held
    void TakeRow(int row);               // m_rowsLock held: Taken, held, no reason

    mutable std::mutex m_rowsLock;
    std::vector<Row> m_rows;
    JobId m_nextId = 1;
    mutable QHash<JobId, int> m_rowOfId;
    mutable bool m_rowOfIdStale = false;
    std::vector<int> m_changedRows;
    bool m_reset = false;
    bool m_allChanged = false;
    bool m_notified = false;
    std::function<void()> m_notify;
    CellObserver m_observe;

    mutable std::mutex m_foldersLock;
    QSet<QString> m_addedFolders;

    std::mutex m_pickLock;

    // Guarded by m_rowsLock.
    QString m_planContext;
    bool m_planPinned = false;
    QHash<QString, JobId> m_outputHolders; // by OutputFileKey
};

// The form under which two output paths name one file: the folder as written,
// the file name with its letter case folded, since a shared folder on another
// system may ignore case.
QString OutputFileKey(const QString& outputPath);
