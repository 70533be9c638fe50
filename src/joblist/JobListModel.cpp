/*
 * Connects the thread-shared JobStore to a table view on the UI thread. A store change on any
 * thread posts StoreChanged. SchedulePresent throttles these posts, and Present turns the store's
 * accumulated changes into reset, dataChanged and insert notices. The UI-thread mutators write the
 * store and then call Present at once. Removal and sorting wrap the store calls in the model's own
 * begin/end notices. m_shownRows is always the row count the view has been told.
 */
#include "joblist/JobListModel.h"

#include "common/PathCodec.h"

#include <algorithm>

JobListModel::JobListModel(std::shared_ptr<JobStore> store, QObject* parent)
    : QAbstractTableModel(parent), m_store(std::move(store))
{
    m_presentTimer.setSingleShot(true);
    connect(&m_presentTimer, &QTimer::timeout, this, &JobListModel::Present);
    // Queued, so the signal runs SchedulePresent on the model's thread whichever thread emitted
    // it.
    connect(this, &JobListModel::StoreChanged, this, &JobListModel::SchedulePresent, Qt::QueuedConnection);
    // The store only posts: a notice costs the changing thread no wait.
    m_store->SetChangeNotifier([this] { emit StoreChanged(); });
    // Rows already in the store count as shown, so the first Present does not insert them again.
    m_shownRows = m_store->RowCount();
}

JobListModel::~JobListModel()
{
    // The store can outlive the model through SharedStore, so its notifier must stop reaching this
    // object.
    m_store->SetChangeNotifier(nullptr);
}

void JobListModel::SchedulePresent()
{
    // A pending timer already covers this change, because Present takes all changes at once.
    if (m_presentTimer.isActive())
        return;
    // With a 100 ms period, 30 ms after the last Present the timer waits 70 ms; after 120 ms, or
    // before any Present, left is 0 or less and Present runs now.
    const qint64 left = m_sincePresent.isValid() ? m_presentPeriodMs - m_sincePresent.elapsed() : 0;
    if (left <= 0)
        Present();
    else
        m_presentTimer.start(static_cast<int>(left));
}

void JobListModel::Present()
{
    m_presentTimer.stop();
    m_sincePresent.start();
    // The store's changes since the previous take drive every notice below.
    const JobStore::Changes changes = m_store->TakeChanges();
    if (changes.reset) {
        beginResetModel();
        m_shownRows = changes.rowCount;
        endResetModel();
        return;
    }
    const int shownBefore = m_shownRows;
    // dataChanged may name only rows the view already knows; newly appended rows are announced by
    // the insert below.
    if (changes.allChanged && shownBefore > 0) {
        emit dataChanged(index(0, 0), index(shownBefore - 1, COL_COUNT - 1));
    } else {
        // Changed rows as ranges of consecutive rows, among those shown already.
        std::size_t i = 0;
        const std::vector<int>& rows = changes.changedRows;
        // Changed rows 2,3,4,7,9 with 8 rows shown emit 2–4 and 7–7, then stop at 9.
        while (i < rows.size() && rows[i] < shownBefore) {
            std::size_t j = i;
            while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1 && rows[j + 1] < shownBefore)
                ++j;
            emit dataChanged(index(rows[i], 0), index(rows[j], COL_COUNT - 1));
            i = j + 1;
        }
    }
    if (changes.rowCount > shownBefore) {
        beginInsertRows({}, shownBefore, changes.rowCount - 1);
        m_shownRows = changes.rowCount;
        endInsertRows();
    } else if (changes.rowCount < shownBefore) {
        // Rows only go away through this model or a reset; be safe anyway.
        beginResetModel();
        m_shownRows = changes.rowCount;
        endResetModel();
    }
}

int JobListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_shownRows;
}

int JobListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COL_COUNT;
}

QVariant JobListModel::data(const QModelIndex& index, int role) const
{
    // Rows the store holds but the view has not yet been told of are answered as empty.
    if (!index.isValid() || index.row() >= m_shownRows)
        return {};
    switch (role) {
    case Qt::ToolTipRole: {
        // A failed row says why, whichever cell the pointer rests on.
        const QString reason = m_store->Reason(index.row());
        // A non-empty reason takes precedence over the cell text.
        if (!reason.isEmpty())
            return DisplayPath(reason);
        return DisplayPath(m_store->Cell(index.row(), index.column()));
    }
    case Qt::DisplayRole:
        // A cell keeps a path's undecodable bytes; only what is shown replaces them.
        return DisplayPath(m_store->Cell(index.row(), index.column()));
    case Qt::CheckStateRole:
        if (index.column() == COL_NAME)
            return m_store->IsTicked(index.row()) ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    default:
        return {};
    }
}

bool JobListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != COL_NAME)
        return false;
    SetTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags JobListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == COL_NAME)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    static const char16_t* const headings[COL_COUNT] = {u"目录名称", u"目录地址", u"存放地址", u"状态"};
    return section >= 0 && section < COL_COUNT ? QString::fromUtf16(headings[section]) : QVariant();
}

int JobListModel::RequeueRows(std::vector<int> rows)
{
    const int requeued = m_store->RequeueRows(std::move(rows));
    Present();
    return requeued;
}

int JobListModel::AppendRow(const QString& name, const QString& path, const QString& output, const JobState& state)
{
    m_store->InsertJob(name, path, output, state);
    Present();
    // After Present the appended row is the last shown row.
    return m_shownRows - 1;
}

QString JobListModel::Cell(int row, int column) const
{
    return m_store->Cell(row, column);
}

void JobListModel::SetCell(int row, int column, const QString& text)
{
    m_store->SetCell(row, column, text);
    Present();
}

JobState JobListModel::StateAt(int row) const
{
    return m_store->StateAt(row);
}

void JobListModel::SetState(int row, const JobState& state)
{
    m_store->SetState(row, state);
    Present();
}

bool JobListModel::IsTicked(int row) const
{
    return m_store->IsTicked(row);
}

void JobListModel::SetTicked(int row, bool ticked)
{
    // An out-of-range row or an unchanged tick skips both the store write and the Present.
    if (row < 0 || row >= m_shownRows || m_store->IsTicked(row) == ticked)
        return;
    m_store->SetTicked(row, ticked);
    Present();
}

void JobListModel::SetAllTicked(bool ticked)
{
    m_store->SetAllTicked(ticked);
    Present();
}

void JobListModel::RemoveRowAt(int row)
{
    RemoveRows({row});
}

QStringList JobListModel::RemoveRows(std::vector<int> rows)
{
    // Flushes pending changes first, so m_shownRows matches the store before rows are checked
    // against it.
    Present();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // After sorting, dropping duplicates and dropping rows outside the shown range, each remaining
    // row is removed once.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= m_shownRows; }),
               rows.end());
    if (rows.empty())
        return {};
    // From the bottom, one removal per run of consecutive rows, so the view
    // keeps its selection and scroll position for the rows that stay.
    QStringList paths;
    std::size_t end = rows.size();
    // Rows 1,2,5 are removed as 5 first, then 1–2; working from the bottom keeps the lower row
    // numbers valid for the later runs.
    while (end > 0) {
        std::size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        const int first = rows[begin];
        const int last = rows[end - 1];
        beginRemoveRows({}, first, last);
        std::vector<int> run;
        for (int r = first; r <= last; ++r)
            run.push_back(r);
        // Prepending keeps the returned paths in ascending row order.
        paths = m_store->RemoveRows(std::move(run)) + paths;
        m_shownRows -= last - first + 1;
        endRemoveRows();
        end = begin;
    }
    Present();
    return paths;
}

void JobListModel::RemoveAllRows()
{
    beginResetModel();
    m_store->RemoveAllJobs();
    // The reset already tells the view everything, so the clear's change record is discarded.
    m_store->TakeChanges();
    m_shownRows = m_store->RowCount();
    endResetModel();
}

JobId JobListModel::IdAt(int row) const
{
    return m_store->IdAt(row);
}

int JobListModel::RowOf(JobId id) const
{
    return m_store->RowOf(id);
}

void JobListModel::SortByColumn(int column, bool ascending)
{
    if (column < 0 || column >= COL_COUNT)
        return;
    Present();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are remembered by JobId, because the sort moves rows and only the id
    // still finds them afterwards.
    const QModelIndexList before = persistentIndexList();
    QVector<JobId> idsBefore;
    idsBefore.reserve(before.size());
    for (const QModelIndex& i : before)
        idsBefore.push_back(IdAt(i.row()));

    m_store->SortByColumn(column, ascending);

    QModelIndexList after;
    after.reserve(before.size());
    for (int k = 0; k < before.size(); ++k)
        after.push_back(index(RowOf(idsBefore[k]), before[k].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    Present();
}

int JobListModel::CountDone() const
{
    return m_store->CountDoneJobs();
}
