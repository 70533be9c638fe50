/*
 * Sends header-click sorts to a JobListModel, and reports success even when the model is of
 * another kind.
 */
#include "joblist/ui/CListCtrl_SortItemsEx.h"

#include "joblist/JobListModel.h"

bool CListCtrl_SortItemsEx::SortColumn(int column, bool ascending)
{
    if (auto* jobs = qobject_cast<JobListModel*>(model()))
        jobs->SortByColumn(column, ascending);
    return true;
}
