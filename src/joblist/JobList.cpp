#include "joblist/JobList.h"

#include <QThread>

JobList::JobList(QObject* parent) : QObject(parent) {}

bool JobList::OnUiThread() const
{
    return QThread::currentThread() == thread();
}

int JobList::InsertJob(const QString& name, const QString& path, const QString& output, const QString& status)
{
    if (name.isEmpty() || path.isEmpty())
        return -1;
    auto append = [&] { m_model.AppendRow(name, path, output, status); };
    if (OnUiThread()) {
        append();
        return 0;
    }
    std::lock_guard lock(m_csInsert);
    return m_bridge.Call(append).has_value() ? 0 : -1;
}

bool JobList::TryAddFolder(const QString& path)
{
    std::lock_guard lock(m_csAddedFolders);
    if (m_setAddedFolders.contains(path))
        return false;
    m_setAddedFolders.insert(path);
    return true;
}

bool JobList::IsFolderListed(const QString& path)
{
    std::lock_guard lock(m_csAddedFolders);
    return m_setAddedFolders.contains(path);
}

void JobList::ForgetFolder(const QString& path)
{
    std::lock_guard lock(m_csAddedFolders);
    m_setAddedFolders.remove(path);
}

void JobList::ForgetAllFolders()
{
    std::lock_guard lock(m_csAddedFolders);
    m_setAddedFolders.clear();
}

void JobList::RemoveAllJobs()
{
    m_bridge.Call([this] { m_model.RemoveAllRows(); });
    ForgetAllFolders();
}

int JobList::CountDoneJobs()
{
    return m_bridge.Call([this] { return m_model.CountDone(); }).value_or(0);
}

int JobList::RowCount()
{
    return m_bridge.Call([this] { return m_model.rowCount(); }).value_or(0);
}

QString JobList::Cell(int row, int column)
{
    return m_bridge.Call([=, this] { return m_model.Cell(row, column); }).value_or(QString());
}

void JobList::SetCell(int row, int column, const QString& text)
{
    m_bridge.Call([=, this] { m_model.SetCell(row, column, text); });
}

std::optional<JobList::PickedJob> JobList::PickIfWaiting(int row)
{
    static const ThreadFlagWord noStop{0};
    return PickIfWaiting(row, noStop);
}

std::optional<JobList::PickedJob> JobList::PickIfWaiting(int row, const ThreadFlagWord& stop)
{
    auto pick = [=, this, &stop]() -> std::optional<PickedJob> {
        if (IsStopRequested(stop) || !JobStatus::IsWaiting(m_model.Cell(row, COL_STATUS)))
            return std::nullopt;
        m_model.SetCell(row, COL_STATUS, JobStatus::Taken());
        return PickedJob{m_model.IdAt(row), m_model.Cell(row, COL_NAME), m_model.Cell(row, COL_PATH)};
    };
    if (OnUiThread())
        return pick();
    std::lock_guard lock(m_csPickJob);
    return m_bridge.Call(pick).value_or(std::nullopt);
}

void JobList::SetJobCell(JobId id, int column, const QString& text)
{
    m_bridge.Call([=, this] { m_model.SetCell(m_model.RowOf(id), column, text); });
}

QString JobList::JobCell(JobId id, int column)
{
    return m_bridge.Call([=, this] { return m_model.Cell(m_model.RowOf(id), column); }).value_or(QString());
}
