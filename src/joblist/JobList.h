#pragma once
#include "common/ThreadFlags.h"
#include "joblist/JobListModel.h"
#include "joblist/JobStore.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The job list as the window owns it: the thread-safe store that every thread
// reads and writes directly, and the model that presents it in the list view.
// Background work holds the store itself (SharedStore), so it never depends on
// the window's lifetime.
class JobList : public QObject {
    Q_OBJECT
public:
    explicit JobList(QObject* parent = nullptr);

    JobListModel* Model() { return &m_model; }
    JobStore& Store() { return *m_store; }
    std::shared_ptr<JobStore> SharedStore() const { return m_store; }

    // --- any thread: the store's operations --------------------------------
    int InsertJob(const QString& name, const QString& path, const QString& output, const JobState& state)
    {
        return m_store->InsertJob(name, path, output, state);
    }
    bool TryAddFolder(const QString& path) { return m_store->TryAddFolder(path); }
    bool IsFolderListed(const QString& path) { return m_store->IsFolderListed(path); }
    void ForgetFolder(const QString& path) { m_store->ForgetFolder(path); }
    void ForgetAllFolders() { m_store->ForgetAllFolders(); }
    void RemoveAllJobs() { m_store->RemoveAllJobs(); }
    int CountDoneJobs() { return m_store->CountDoneJobs(); }
    int RowCount() { return m_store->RowCount(); }
    QString Cell(int row, int column) { return m_store->Cell(row, column); }
    void SetCell(int row, int column, const QString& text) { m_store->SetCell(row, column, text); }
    void SetJobCell(JobId id, int column, const QString& text) { m_store->SetJobCell(id, column, text); }
    QString JobCell(JobId id, int column) { return m_store->JobCell(id, column); }

    using PickedJob = JobStore::PickedJob;
    std::optional<PickedJob> PickIfWaiting(int row)
    {
        static const ThreadFlagWord noStop{0};
        return m_store->PickIfWaiting(row, noStop);
    }
    std::optional<PickedJob> PickIfWaiting(int row, const ThreadFlagWord& stop)
    {
        return m_store->PickIfWaiting(row, stop);
    }

private:
    std::shared_ptr<JobStore> m_store = std::make_shared<JobStore>();
    JobListModel m_model{m_store};
};
