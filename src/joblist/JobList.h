#pragma once
#include "common/ThreadFlags.h"
#include "common/UiBridge.h"
#include "joblist/JobListModel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

// The job list as every thread uses it. The model lives on the UI thread; calls
// from other threads run there one at a time through the bridge. The three locks
// guard sequences of calls: appends (m_csInsert), the set of listed folders
// (m_csAddedFolders), and taking a waiting job (m_csPickJob). The UI thread never
// takes m_csInsert or m_csPickJob, and nobody calls onto the UI thread while
// holding m_csAddedFolders.
class JobList : public QObject {
    Q_OBJECT
public:
    explicit JobList(QObject* parent = nullptr);

    JobListModel* Model() { return &m_model; }

    // --- any thread ---------------------------------------------------------
    // Appends a job; -1 (nothing added) when name or path is empty, else 0.
    int InsertJob(const QString& name, const QString& path, const QString& output, const QString& status);
    // Adds `path` to the listed folders; false when it is listed already.
    bool TryAddFolder(const QString& path);
    bool IsFolderListed(const QString& path);
    void ForgetFolder(const QString& path);
    void ForgetAllFolders();
    // Deletes every row, then forgets every listed folder. No confirmation.
    void RemoveAllJobs();
    int CountDoneJobs();
    int RowCount();
    QString Cell(int row, int column);
    void SetCell(int row, int column, const QString& text);

    // Takes row `row` for a worker when its status contains "等待": marks it
    // "处理中" under m_csPickJob and returns the job; otherwise nothing.
    struct PickedJob {
        JobId id;
        QString name;
        QString path;
    };
    std::optional<PickedJob> PickIfWaiting(int row);
    // The same for a merge worker: a stop requested by the time the row is read
    // leaves the row untouched.
    std::optional<PickedJob> PickIfWaiting(int row, const ThreadFlagWord& stop);

    // Cell access by job identity: a job deleted meanwhile is skipped silently.
    void SetJobCell(JobId id, int column, const QString& text);
    QString JobCell(JobId id, int column);

    // Refuses all further calls from other threads and releases waiting ones;
    // the window calls it when it goes away.
    void Close() { m_bridge.Close(); }
    bool IsClosed() const { return m_bridge.IsClosed(); }
    // UI thread: runs the calls that other threads wait on right now, and
    // nothing else; for an owner that joins such a thread without an event loop.
    void ServePendingCalls() { QCoreApplication::sendPostedEvents(&m_bridge, QEvent::MetaCall); }

    std::mutex m_csInsert;
    std::mutex m_csAddedFolders;
    std::mutex m_csPickJob;

private:
    bool OnUiThread() const;

    JobListModel m_model;
    UiBridge m_bridge;
    QSet<QString> m_setAddedFolders;
};
