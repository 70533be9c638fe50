/*
 * Keeps the job rows under m_rowsLock and records what changed for the presenter: each change
 * lists the row once in m_changedRows and calls the notifier at most once until TakeChanges resets
 * it. A JobId-to-row map lets workers address jobs by id; sorting or deleting marks it stale and
 * RowOfLocked rebuilds it on the next lookup. Workers take waiting rows under m_pickLock and then
 * m_rowsLock, hold them until FinishJob or ReleaseJob, and RequeueRows takes the same two locks in
 * the same order. SetOutputPlan and ClaimOutput record one holding job per OutputFileKey, so no
 * two jobs get one file. The folder set has its own lock.
 */
#include "joblist/JobStore.h"

#include <algorithm>

namespace {
// Bounds are checked against COL_COUNT, so the status column passes; writers of text cells also
// check kTextColumns.
bool InRange(int row, int column, std::size_t rows)
{
    return row >= 0 && static_cast<std::size_t>(row) < rows && column >= 0 && column < COL_COUNT;
}
} // namespace

QString JobStore::CellText(const Row& r, int column)
{
    // cells holds only the text columns, so any column but COL_STATUS must be below kTextColumns.
    return column == COL_STATUS ? JobStateText(r.state) : r.cells[column];
}

void JobStore::NotifyOnce()
{
    // m_notified is cleared only by TakeChanges and SetChangeNotifier, so a burst of changes posts
    // one notification.
    if (m_notified || !m_notify)
        return;
    m_notified = true;
    m_notify();
}

void JobStore::MarkChanged(int row, int column)
{
    Row& r = m_rows[static_cast<std::size_t>(row)];
    // Column -1 (a tick or a reason) marks the row without telling the observer, since no cell
    // text changed.
    if (m_observe && column >= 0)
        m_observe(r.id, column, CellText(r, column));
    // The changed flag keeps a row listed once in m_changedRows however often it changes.
    if (!r.changed) {
        r.changed = true;
        m_changedRows.push_back(row);
    }
    NotifyOnce();
}

void JobStore::ForgetRowIndex()
{
    m_rowOfId.clear();
    m_rowOfIdStale = true;
    // Pending change marks name rows by index, which no longer holds.
    if (!m_changedRows.empty()) {
        for (int row : m_changedRows)
            if (static_cast<std::size_t>(row) < m_rows.size())
                m_rows[static_cast<std::size_t>(row)].changed = false;
        m_changedRows.clear();
        // The presenter repaints every row instead of the lost marks.
        m_allChanged = true;
    }
}

int JobStore::RowOfLocked(JobId id) const
{
    // One O(rows) rebuild after a sort or delete; later lookups are hash hits until the next
    // reorder.
    if (m_rowOfIdStale) {
        m_rowOfId.clear();
        m_rowOfId.reserve(static_cast<qsizetype>(m_rows.size()));
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_rowOfId.insert(m_rows[i].id, static_cast<int>(i));
        m_rowOfIdStale = false;
    }
    // -1 for a deleted id; every caller passes it to InRange, which rejects it.
    return m_rowOfId.value(id, -1);
}

int JobStore::InsertJob(const QString& name, const QString& path, const QString& output, const JobState& state)
{
    if (name.isEmpty() || path.isEmpty())
        return -1;
    std::lock_guard lock(m_rowsLock);
    Row row;
    // Ids start at 1 and only grow, even after rows are removed, so none is reused and 0, which
    // IdAt returns for a bad row, names no job.
    row.id = m_nextId++;
    row.cells = {name, path, output};
    row.state = state;
    m_rows.push_back(std::move(row));
    // The observer sees the new row's status; the presenter learns of the row through
    // Changes.rowCount.
    if (m_observe)
        m_observe(m_rows.back().id, COL_STATUS, JobStateText(state));
    // A stale index will include this row when rebuilt; a fresh one gets it directly at index
    // size-1.
    if (!m_rowOfIdStale)
        m_rowOfId.insert(m_rows.back().id, static_cast<int>(m_rows.size() - 1));
    NotifyOnce();
    return 0;
}

QString JobStore::FolderKey(const QString& path)
{
    // Only "/" is stripped: the rest may hold escaped bytes that any cleaning
    // of decoded text could lose, and "/" alone is the root.
    qsizetype end = path.size();
    // "/data/x//" becomes "/data/x"; "///" becomes "/", since the loop stops at one character.
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    return end == path.size() ? path : path.left(end);
}

bool JobStore::TryAddFolder(const QString& path)
{
    const QString key = FolderKey(path);
    std::lock_guard lock(m_foldersLock);
    // Check and insert under one hold, so two scans of the same folder cannot both succeed.
    if (m_addedFolders.contains(key))
        return false;
    m_addedFolders.insert(key);
    return true;
}

bool JobStore::IsFolderListed(const QString& path) const
{
    const QString key = FolderKey(path);
    std::lock_guard lock(m_foldersLock);
    return m_addedFolders.contains(key);
}

void JobStore::ForgetFolder(const QString& path)
{
    const QString key = FolderKey(path);
    std::lock_guard lock(m_foldersLock);
    m_addedFolders.remove(key);
}

void JobStore::ForgetAllFolders()
{
    std::lock_guard lock(m_foldersLock);
    m_addedFolders.clear();
}

void JobStore::RemoveAllJobs()
{
    {
        std::lock_guard lock(m_rowsLock);
        // An empty list sets no reset, so the presenter gets no needless reset.
        if (!m_rows.empty()) {
            m_rows.clear();
            m_rowOfId.clear();
            // The empty index is valid, not stale, for an empty list.
            m_rowOfIdStale = false;
            m_changedRows.clear();
            m_allChanged = false;
            m_reset = true;
            NotifyOnce();
        }
        // The output plan, its holders and the pin go even when there were no rows.
        m_outputHolders.clear();
        m_planContext.clear();
        m_planPinned = false;
    }
    // Called after m_rowsLock is released, so this method never holds both locks at once.
    ForgetAllFolders();
}

int JobStore::RowCount() const
{
    std::lock_guard lock(m_rowsLock);
    return static_cast<int>(m_rows.size());
}

int JobStore::CountDoneJobs() const
{
    std::lock_guard lock(m_rowsLock);
    // Only Succeeded counts; AlreadyDone and Failed do not.
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(),
                                          [](const Row& r) { return r.state.Phase() == JobPhase::Succeeded; }));
}

void JobStore::VisitRows(const std::function<void(const Row& row)>& visit) const
{
    std::lock_guard lock(m_rowsLock);
    for (const Row& r : m_rows)
        visit(r);
}

QString JobStore::Cell(int row, int column) const
{
    std::lock_guard lock(m_rowsLock);
    return InRange(row, column, m_rows.size()) ? CellText(m_rows[static_cast<std::size_t>(row)], column) : QString();
}

void JobStore::SetCell(int row, int column, const QString& text)
{
    std::lock_guard lock(m_rowsLock);
    SetCellLocked(row, column, text);
}

void JobStore::SetCellLocked(int row, int column, const QString& text)
{
    // The status column is rejected here; it changes only through states.
    if (!InRange(row, column, m_rows.size()) || column >= kTextColumns)
        return;
    QString& cell = m_rows[static_cast<std::size_t>(row)].cells[column];
    // An equal text neither marks the row nor notifies.
    if (cell == text)
        return;
    cell = text;
    MarkChanged(row, column);
}

JobState JobStore::StateAt(int row) const
{
    std::lock_guard lock(m_rowsLock);
    return InRange(row, COL_STATUS, m_rows.size()) ? m_rows[static_cast<std::size_t>(row)].state : JobState();
}

void JobStore::SetState(int row, const JobState& state)
{
    std::lock_guard lock(m_rowsLock);
    SetStateLocked(row, state);
}

void JobStore::SetStateLocked(int row, const JobState& state)
{
    if (!InRange(row, COL_STATUS, m_rows.size()))
        return;
    Row& r = m_rows[static_cast<std::size_t>(row)];
    if (r.state == state)
        return;
    r.state = state;
    MarkChanged(row, COL_STATUS);
}

JobId JobStore::IdAt(int row) const
{
    std::lock_guard lock(m_rowsLock);
    return InRange(row, 0, m_rows.size()) ? m_rows[static_cast<std::size_t>(row)].id : 0;
}

int JobStore::RowOf(JobId id) const
{
    std::lock_guard lock(m_rowsLock);
    return RowOfLocked(id);
}

void JobStore::SetJobCell(JobId id, int column, const QString& text)
{
    std::lock_guard lock(m_rowsLock);
    // A deleted id gives -1, which SetCellLocked ignores.
    SetCellLocked(RowOfLocked(id), column, text);
}

QString JobStore::JobCell(JobId id, int column) const
{
    std::lock_guard lock(m_rowsLock);
    const int row = RowOfLocked(id);
    return InRange(row, column, m_rows.size()) ? CellText(m_rows[static_cast<std::size_t>(row)], column) : QString();
}

void JobStore::SetJobState(JobId id, const JobState& state)
{
    std::lock_guard lock(m_rowsLock);
    SetStateLocked(RowOfLocked(id), state);
}

JobState JobStore::StateOf(JobId id) const
{
    std::lock_guard lock(m_rowsLock);
    const int row = RowOfLocked(id);
    return InRange(row, COL_STATUS, m_rows.size()) ? m_rows[static_cast<std::size_t>(row)].state : JobState();
}

bool JobStore::IsTicked(int row) const
{
    std::lock_guard lock(m_rowsLock);
    return InRange(row, 0, m_rows.size()) && m_rows[static_cast<std::size_t>(row)].ticked;
}

void JobStore::SetTicked(int row, bool ticked)
{
    std::lock_guard lock(m_rowsLock);
    if (!InRange(row, 0, m_rows.size()) || m_rows[static_cast<std::size_t>(row)].ticked == ticked)
        return;
    m_rows[static_cast<std::size_t>(row)].ticked = ticked;
    MarkChanged(row, -1);
}

void JobStore::SetAllTicked(bool ticked)
{
    std::lock_guard lock(m_rowsLock);
    for (Row& r : m_rows)
        r.ticked = ticked;
    if (!m_rows.empty()) {
        m_allChanged = true;
        NotifyOnce();
    }
}

std::optional<JobStore::PickedJob> JobStore::PickIfWaiting(int row, const ThreadFlagWord& stop)
{
    // m_pickLock before m_rowsLock, the same order as in PickNextWaiting and RequeueRows.
    std::lock_guard pick(m_pickLock);
    std::lock_guard lock(m_rowsLock);
    // The stop is checked under the locks, so no job is taken once the stop is seen here.
    if (IsStopRequested(stop) || !InRange(row, COL_STATUS, m_rows.size()))
        return std::nullopt;
    Row& r = m_rows[static_cast<std::size_t>(row)];
    if (!r.state.IsWaiting())
        return std::nullopt;
    TakeRow(row);
    return PickedJob{r.id, r.cells[COL_NAME], r.cells[COL_PATH]};
}

std::optional<JobStore::PickedJob> JobStore::PickNextWaiting(int fromRow, const ThreadFlagWord& stop, int& row)
{
    std::lock_guard pick(m_pickLock);
    std::lock_guard lock(m_rowsLock);
    // A negative fromRow starts at 0; when no row waits, row ends at the row count.
    for (row = std::max(fromRow, 0); static_cast<std::size_t>(row) < m_rows.size(); ++row) {
        // Checked on each row, so a long scan ends at the first row after a stop.
        if (IsStopRequested(stop))
            return std::nullopt;
        Row& r = m_rows[static_cast<std::size_t>(row)];
        if (!r.state.IsWaiting())
            continue;
        TakeRow(row);
        return PickedJob{r.id, r.cells[COL_NAME], r.cells[COL_PATH]};
    }
    return std::nullopt;
}

void JobStore::TakeRow(int row)
{
    Row& r = m_rows[static_cast<std::size_t>(row)];
    // The reason is cleared so a retried job carries no earlier failure.
    r.state = JobState::Taken();
    r.held = true;
    r.reason.clear();
    MarkChanged(row, COL_STATUS);
}

void JobStore::FinishJob(JobId id, const JobState& finalState)
{
    std::lock_guard lock(m_rowsLock);
    const int row = RowOfLocked(id);
    if (!InRange(row, COL_STATUS, m_rows.size()))
        return;
    // held is cleared in the same hold as the final state, so the JobHold destructor's ReleaseJob
    // that follows finds it false and leaves the final state alone.
    m_rows[static_cast<std::size_t>(row)].held = false;
    SetStateLocked(row, finalState);
}

void JobStore::ReleaseJob(JobId id)
{
    std::lock_guard lock(m_rowsLock);
    const int row = RowOfLocked(id);
    if (!InRange(row, 0, m_rows.size()))
        return;
    Row& r = m_rows[static_cast<std::size_t>(row)];
    // Also makes a second call do nothing.
    if (!r.held)
        return;
    r.held = false;
    // No MarkChanged: StoppedAt keeps the text shown, so nothing visible changes.
    r.state = JobState::StoppedAt(r.state); // shows what it showed: no change to tell
}

bool JobStore::IsHeld(int row) const
{
    std::lock_guard lock(m_rowsLock);
    return InRange(row, 0, m_rows.size()) && m_rows[static_cast<std::size_t>(row)].held;
}

void JobStore::SetJobReason(JobId id, const QString& reason)
{
    std::lock_guard lock(m_rowsLock);
    const int row = RowOfLocked(id);
    if (!InRange(row, 0, m_rows.size()) || m_rows[static_cast<std::size_t>(row)].reason == reason)
        return;
    m_rows[static_cast<std::size_t>(row)].reason = reason;
    // A reason is no cell, so the observer is skipped, but the row is still listed for the
    // presenter.
    MarkChanged(row, -1);
}

QString JobStore::JobReason(JobId id) const
{
    std::lock_guard lock(m_rowsLock);
    const int row = RowOfLocked(id);
    return InRange(row, 0, m_rows.size()) ? m_rows[static_cast<std::size_t>(row)].reason : QString();
}

QString JobStore::Reason(int row) const
{
    std::lock_guard lock(m_rowsLock);
    return InRange(row, 0, m_rows.size()) ? m_rows[static_cast<std::size_t>(row)].reason : QString();
}

int JobStore::RequeueRows(std::vector<int> rows)
{
    std::lock_guard pick(m_pickLock);
    std::lock_guard lock(m_rowsLock);
    std::sort(rows.begin(), rows.end());
    // Sorting and dropping duplicates means a row listed twice is counted once.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    int requeued = 0;
    for (int row : rows) {
        if (!InRange(row, 0, m_rows.size()))
            continue;
        Row& r = m_rows[static_cast<std::size_t>(row)];
        // A held row still belongs to its worker and stays as it is.
        if (r.held)
            continue;
        r.reason.clear();
        r.cells[COL_OUTPUT].clear();
        r.state = JobState::Waiting();
        // The changed flag keeps the row listed once; the observer sees both columns.
        MarkChanged(row, COL_OUTPUT);
        MarkChanged(row, COL_STATUS);
        ++requeued;
    }
    return requeued;
}

QStringList JobStore::RemoveRows(std::vector<int> rows)
{
    QStringList paths;
    std::lock_guard lock(m_rowsLock);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Rows are flagged by index, then kept rows are compacted in one pass: removing {1,3} from
    // rows 0..4 moves rows 0, 2, 4 to 0, 1, 2.
    std::vector<char> doomed(m_rows.size(), 0);
    for (int row : rows)
        if (InRange(row, 0, m_rows.size())) {
            doomed[static_cast<std::size_t>(row)] = 1;
            paths << m_rows[static_cast<std::size_t>(row)].cells[COL_PATH];
        }
    // Nothing valid to remove leaves the index and pending marks untouched.
    if (paths.isEmpty())
        return paths;
    // Before moving rows, while the pending marks still name the old indices.
    ForgetRowIndex();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (!doomed[i])
            m_rows[kept++] = std::move(m_rows[i]);
    m_rows.resize(kept);
    return paths;
}

void JobStore::SortByColumn(int column, bool ascending)
{
    if (column < 0 || column >= COL_COUNT)
        return;
    std::lock_guard lock(m_rowsLock);
    ForgetRowIndex();
    std::stable_sort(m_rows.begin(), m_rows.end(), [column, ascending](const Row& a, const Row& b) {
        // The status column compares its shown text, so the count text for 9 sorts after the one
        // for 10 in ascending order, as '9' follows '1'.
        const int c = column == COL_STATUS
                          ? QString::compare(JobStateText(a.state), JobStateText(b.state), Qt::CaseSensitive)
                          : QString::compare(a.cells[column], b.cells[column], Qt::CaseSensitive);
        return ascending ? c < 0 : c > 0;
    });
}

JobStore::Changes JobStore::TakeChanges()
{
    std::lock_guard lock(m_rowsLock);
    Changes changes;
    changes.rowCount = static_cast<int>(m_rows.size());
    changes.reset = m_reset;
    changes.allChanged = m_allChanged;
    changes.changedRows.swap(m_changedRows);
    // Clearing the flags lets each row be listed again on its next change.
    for (int row : changes.changedRows)
        m_rows[static_cast<std::size_t>(row)].changed = false;
    std::sort(changes.changedRows.begin(), changes.changedRows.end());
    m_reset = false;
    m_allChanged = false;
    // The next change posts a notification again.
    m_notified = false;
    return changes;
}

void JobStore::SetChangeNotifier(std::function<void()> notify)
{
    std::lock_guard lock(m_rowsLock);
    m_notify = std::move(notify);
    // A new notifier fires on the next change even if the old one had already fired.
    m_notified = false;
}

void JobStore::SetCellObserver(CellObserver observe)
{
    std::lock_guard lock(m_rowsLock);
    m_observe = std::move(observe);
}

QString OutputFileKey(const QString& outputPath)
{
    // "/out/A.PDF" gives "/out/a.pdf"; with no slash, slash is -1, so the whole name is folded.
    const qsizetype slash = outputPath.lastIndexOf(QLatin1Char('/'));
    return outputPath.left(slash + 1) + outputPath.mid(slash + 1).toCaseFolded();
}

std::vector<JobStore::OutputSubject> JobStore::OutputSubjects() const
{
    std::lock_guard lock(m_rowsLock);
    std::vector<OutputSubject> subjects;
    subjects.reserve(m_rows.size());
    for (const Row& r : m_rows)
        subjects.push_back({r.id, r.cells[COL_NAME], r.cells[COL_PATH]});
    return subjects;
}

void JobStore::SetOutputPlan(const QString& context, const std::vector<std::pair<JobId, QString>>& outputs)
{
    std::lock_guard lock(m_rowsLock);
    // A pinned plan stays as it is; the context is not replaced either.
    if (m_planPinned)
        return;
    m_planContext = context;
    // A job that a worker merges now keeps the path it writes.
    m_outputHolders.clear();
    // Paths already claimed by held rows are kept first, so a planned path that collides with one
    // is dropped and its job claims a path when merged.
    for (const Row& r : m_rows)
        if (r.held && !r.output.isEmpty())
            m_outputHolders.insert(OutputFileKey(r.output), r.id);
    QHash<JobId, QString> planned;
    planned.reserve(static_cast<qsizetype>(outputs.size()));
    for (const auto& [id, path] : outputs) {
        const QString key = OutputFileKey(path);
        // Of two outputs with one key, the first listed wins; the later job gets no plan.
        if (m_outputHolders.contains(key))
            continue; // claimed when it is merged
        m_outputHolders.insert(key, id);
        planned.insert(id, path);
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        if (r.held)
            continue;
        // A job missing from outputs gets an empty plan.
        r.output = planned.value(r.id);
        // Only waiting rows show the plan; other rows keep the output text they show.
        if (r.state.IsWaiting() && r.cells[COL_OUTPUT] != r.output) {
            r.cells[COL_OUTPUT] = r.output;
            MarkChanged(static_cast<int>(i), COL_OUTPUT);
        }
    }
}

void JobStore::PinOutputPlan()
{
    std::lock_guard lock(m_rowsLock);
    m_planPinned = true;
}

bool JobStore::IsOutputPlanPinned() const
{
    std::lock_guard lock(m_rowsLock);
    return m_planPinned;
}

QString JobStore::ClaimOutput(JobId id, const QString& context, const QString& wanted)
{
    std::lock_guard lock(m_rowsLock);
    const int row = RowOfLocked(id);
    Row* r = row < 0 ? nullptr : &m_rows[static_cast<std::size_t>(row)];
    // The plan is reused only when made for the same context and this job still holds that file.
    if (r && !r->output.isEmpty() && context == m_planContext
        && m_outputHolders.value(OutputFileKey(r->output)) == id)
        return r->output;

    QString path = wanted;
    // A ".pdf" suffix in any case is kept apart so the number goes before it.
    const qsizetype suffixSize = wanted.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ? 4 : 0;
    const QString stem = wanted.chopped(suffixSize);
    const QString suffix = wanted.right(suffixSize);
    // If another job holds "/o/a.pdf", try "/o/a (2).pdf", then " (3)" and so on, until a path is
    // free or held by this job.
    for (int n = 2;; ++n) {
        const auto holder = m_outputHolders.constFind(OutputFileKey(path));
        if (holder == m_outputHolders.cend() || holder.value() == id)
            break;
        path = stem + QStringLiteral(" (%1)").arg(n) + suffix;
    }
    // The file is held even when the id is no longer in the list.
    m_outputHolders.insert(OutputFileKey(path), id);
    // Recorded on the row, so a later call with the plan's context returns it directly.
    if (r)
        r->output = path;
    return path;
}
