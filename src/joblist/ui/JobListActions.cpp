/*
 * Wires the job list view's signals (double click, Delete, selection change) and a context menu
 * action to operations on the JobList's model. Actions that empty rows first warn when the list is
 * empty and ask for confirmation. After removing rows, they tell JobList which folders to forget.
 */
#include "joblist/ui/JobListActions.h"

#include "common/EventReporter.h"
#include "joblist/JobList.h"
#include "joblist/ui/CListCtrl_SortItemsEx.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/MessageBoxes.h"

#include <QAction>
#include <QItemSelectionModel>

#include <algorithm>

JobListActions::JobListActions(QWidget* owner, CListCtrl_SortItemsEx* view, JobList& jobs, EventReporter& status,
                               std::function<void()> onCleared, QObject* parent)
    : QObject(parent), m_owner(owner), m_view(view), m_jobs(jobs), m_status(status), m_onCleared(std::move(onCleared))
{
    connect(m_view, &QAbstractItemView::doubleClicked, this, &JobListActions::OnJobDblClk);
    connect(m_view, &CListCtrl_Sortable::DeleteRequested, this, &JobListActions::OnDeleteTicked);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &JobListActions::OnJobItemChanged);
    // A right click selects the row under the pointer, then offers the list's
    // own actions.
    m_requeueAction = new QAction(QStringLiteral("重新等待"), m_view);
    connect(m_requeueAction, &QAction::triggered, this, &JobListActions::OnRequeueSelected);
    m_view->addAction(m_requeueAction);
    // With ActionsContextMenu, the view's own actions, here only the requeue entry, make up its
    // right-click menu.
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void JobListActions::SetTicks(bool tick)
{
    JobListModel& model = *m_jobs.Model();
    model.Present();
    if (model.rowCount() == 0)
        return;
    const QModelIndexList selected = m_view->selectionModel()->selectedRows();
    // More than one selected row limits the change to those rows; a single selected row or none
    // changes every row.
    if (selected.size() > 1) {
        for (const QModelIndex& index : selected)
            model.SetTicked(index.row(), tick);
        return;
    }
    model.SetAllTicked(tick);
}

bool JobListActions::WarnIfEmpty()
{
    m_jobs.Model()->Present();
    if (m_jobs.Model()->rowCount() != 0)
        return false;
    MessageBoxes::Warn(m_owner, QStringLiteral("处理列表为空"));
    return true;
}

void JobListActions::OnDeleteTicked()
{
    if (WarnIfEmpty())
        return;
    if (!MessageBoxes::Confirm(m_owner, QStringLiteral("您正在执行删除操作，您确定执行吗？"), QStringLiteral("删除确认")))
        return;
    JobListModel& model = *m_jobs.Model();
    // Ticked rows are collected in ascending order before removal, so no row index shifts while
    // the list is being built.
    std::vector<int> ticked;
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.IsTicked(row))
            ticked.push_back(row);
    // Each path RemoveRows returns is passed to ForgetFolder.
    for (const QString& path : model.RemoveRows(std::move(ticked)))
        m_jobs.ForgetFolder(path);
}

void JobListActions::OnClearList()
{
    if (WarnIfEmpty())
        return;
    if (!MessageBoxes::Confirm(m_owner, QStringLiteral("您正在执行清空列表操作，您确定执行吗？"),
                               QStringLiteral("清空列表确认")))
        return;
    // Updates stay off while every row is removed, then the viewport is repainted once.
    m_view->setUpdatesEnabled(false);
    m_jobs.Model()->RemoveAllRows();
    m_view->setUpdatesEnabled(true);
    m_view->viewport()->update();
    m_jobs.ForgetAllFolders();
    if (m_onCleared)
        m_onCleared();
}

void JobListActions::OnJobDblClk(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // Only a finished row names a merged file; a waiting row shows where its
    // output will go.
    const JobPhase phase = m_jobs.Model()->StateAt(index.row()).Phase();
    // Only rows in the Succeeded or AlreadyDone phase open their output; a double click on any
    // other row does nothing.
    if (phase != JobPhase::Succeeded && phase != JobPhase::AlreadyDone)
        return;
    const QString output = m_jobs.Model()->Cell(index.row(), COL_OUTPUT);
    if (output.isEmpty())
        return;
    // Through the desktop's file handler, never a command line.
    DesktopOpen::OpenLocalFileOrWarn(m_owner, output);
}

void JobListActions::OnRequeueSelected()
{
    std::vector<int> rows;
    // Row numbers are passed in the order selectedRows returns them, with no sorting.
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows())
        rows.push_back(index.row());
    m_jobs.Model()->RequeueRows(std::move(rows));
}

void JobListActions::OnJobItemChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    Q_UNUSED(deselected);
    // Rows are announced in index order, so with several newly selected rows
    // the last one's name stays in the line.
    int lastRow = -1;
    // Selection ranges may arrive in any order, so the highest bottom row among them is the one
    // whose name is shown.
    for (const QItemSelectionRange& range : selected)
        lastRow = std::max(lastRow, range.bottom());
    if (lastRow >= 0)
        m_status.SetText(m_jobs.Model()->Cell(lastRow, COL_NAME));
}
