#pragma once
#include <QItemSelection>
#include <QObject>

#include <functional>

class CListCtrl_SortItemsEx;
class QAction;
class JobList;
class EventReporter;
class QWidget;

// The user's operations on the job list: tick or untick rows, delete the ticked
// rows, clear the list, open a result by double click, and show the selected
// row's name in the status line, and put the selected rows back to waiting
// from the list's context menu. Runs on the UI thread. Connects itself to the
// view's double click and selection; the view must have its model already.
class JobListActions : public QObject {
    Q_OBJECT
public:
    // `onCleared` runs after a confirmed clear: the window forgets its current
    // list file and shows the plain product title.
    JobListActions(QWidget* owner, CListCtrl_SortItemsEx* view, JobList& jobs, EventReporter& status,
                   std::function<void()> onCleared, QObject* parent = nullptr);

    void OnTickAll() { SetTicks(true); }
    void OnUntickAll() { SetTicks(false); }
    // With more than one row selected only those rows change, otherwise all rows.
    void SetTicks(bool tick);
    void OnDeleteTicked();
    void OnClearList();
    void OnJobDblClk(const QModelIndex& index);
    // The selected rows wait again, with no output and no reason; a row a
    // worker is merging right now stays as it is.
    void OnRequeueSelected();
    // The context menu's entry for OnRequeueSelected.
    QAction* RequeueAction() const { return m_requeueAction; }
    void OnJobItemChanged(const QItemSelection& selected, const QItemSelection& deselected);

private:
    bool WarnIfEmpty();

    QWidget* m_owner;
    CListCtrl_SortItemsEx* m_view;
    JobList& m_jobs;
    EventReporter& m_status;
    std::function<void()> m_onCleared;
    QAction* m_requeueAction;
};
