#pragma once
#include "joblist/ui/CListCtrl_Sortable.h"

// The job list's view over JobListModel: a header click sorts the rows by the
// column's text, compared code unit by code unit, case-sensitive.
class CListCtrl_SortItemsEx : public CListCtrl_Sortable {
    Q_OBJECT
public:
    using CListCtrl_Sortable::CListCtrl_Sortable;

    bool SortColumn(int column, bool ascending) override;
};
