#include "joblist/JobListModel.h"

#include "common/PathCodec.h"

#include <algorithm>

JobListModel::JobListModel(QObject* parent) : QAbstractTableModel(parent) {}

int JobListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int JobListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COL_COUNT;
}

QVariant JobListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // A cell keeps a path's undecodable bytes; only what is shown replaces them.
        return DisplayPath(row.cells[index.column()]);
    case Qt::CheckStateRole:
        if (index.column() == COL_NAME)
            return row.ticked ? Qt::Checked : Qt::Unchecked;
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

int JobListModel::AppendRow(const QString& name, const QString& path, const QString& output, const QString& status)
{
    const int row = static_cast<int>(m_rows.size());
    beginInsertRows({}, row, row);
    Row r;
    r.id = m_nextId++;
    r.cells = {name, path, output, status};
    m_rows.push_back(std::move(r));
    if (!m_rowOfIdStale)
        m_rowOfId.insert(m_rows.back().id, row);
    endInsertRows();
    return row;
}

QString JobListModel::Cell(int row, int column) const
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= COL_COUNT)
        return {};
    return m_rows[row].cells[column];
}

void JobListModel::SetCell(int row, int column, const QString& text)
{
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= COL_COUNT)
        return;
    QString& cell = m_rows[row].cells[column];
    if (cell == text)
        return;
    cell = text;
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

bool JobListModel::IsTicked(int row) const
{
    return row >= 0 && row < m_rows.size() && m_rows[row].ticked;
}

void JobListModel::SetTicked(int row, bool ticked)
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].ticked == ticked)
        return;
    m_rows[row].ticked = ticked;
    const QModelIndex i = index(row, COL_NAME);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

void JobListModel::RemoveRowAt(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    m_rowOfIdStale = true;
    endRemoveRows();
}

void JobListModel::RemoveAllRows()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    m_rowOfId.clear();
    m_rowOfIdStale = false;
    endResetModel();
}

JobId JobListModel::IdAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].id : 0;
}

int JobListModel::RowOf(JobId id) const
{
    if (m_rowOfIdStale) {
        m_rowOfId.clear();
        m_rowOfId.reserve(m_rows.size());
        for (int i = 0; i < m_rows.size(); ++i)
            m_rowOfId.insert(m_rows[i].id, i);
        m_rowOfIdStale = false;
    }
    return m_rowOfId.value(id, -1);
}

void JobListModel::SortByColumn(int column, bool ascending)
{
    if (column < 0 || column >= COL_COUNT)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QVector<JobId> idsBefore;
    idsBefore.reserve(before.size());
    for (const QModelIndex& i : before)
        idsBefore.push_back(IdAt(i.row()));

    std::stable_sort(m_rows.begin(), m_rows.end(), [column, ascending](const Row& a, const Row& b) {
        const int c = QString::compare(a.cells[column], b.cells[column], Qt::CaseSensitive);
        return ascending ? c < 0 : c > 0;
    });
    m_rowOfIdStale = true;

    QModelIndexList after;
    after.reserve(before.size());
    for (int k = 0; k < before.size(); ++k)
        after.push_back(index(RowOf(idsBefore[k]), before[k].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int JobListModel::CountDone() const
{
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(),
                                          [](const Row& r) { return JobStatus::IsDone(r.cells[COL_STATUS]); }));
}
