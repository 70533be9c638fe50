#pragma once
#include <QHeaderView>
#include <QTableView>

// Header that draws the sort mark itself, so every style shows the same thing:
// a downward triangle for an ascending sort, an upward one for a descending sort.
class SortArrowHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit SortArrowHeader(QWidget* parent = nullptr);

    void SetArrow(int section, bool downward);
    int ArrowSection() const { return m_arrowSection; }
    bool ArrowPointsDown() const { return m_arrowDown; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int m_arrowSection = -1;
    bool m_arrowDown = true;
};

// The job list's view: a table with tick boxes in the first column, several
// rows selectable at once, whole-row selection and a one-off sort on a header
// click. Subclasses decide how a column is sorted.
class CListCtrl_Sortable : public QTableView {
    Q_OBJECT
public:
    explicit CListCtrl_Sortable(QWidget* parent = nullptr);

    // Also applies the column widths 210, 225, 225 and 70.
    void setModel(QAbstractItemModel* model) override;

    // Header click: focus, then the first click on a column sorts ascending and
    // each further click on it reverses; the mark follows a successful sort.
    void OnColumnClick(int column);
    virtual bool SortColumn(int column, bool ascending) = 0;
    // An ascending sort shows a downward mark.
    void SetSortArrow(int column, bool ascending);

    int SortCol() const { return m_nSortCol; }
    bool SortAscending() const { return m_bAscending; }
    SortArrowHeader* Header() const { return m_header; }

protected:
    bool m_bAscending = false;
    int m_nSortCol = -1;

private:
    SortArrowHeader* m_header;
};
