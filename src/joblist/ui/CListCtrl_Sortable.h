#pragma once
#include <QHeaderView>
#include <QTableView>

#include <vector>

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
// click. Subclasses decide how a column is sorted. Tab leaves the list rather
// than walking its cells; Space ticks or unticks rows (see ToggleTicks).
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

    // With fitting on, the columns share the width left beside the vertical
    // scroll bar in their current proportions, so no horizontal scroll bar is
    // ever needed; the status column keeps room for its longest text and its
    // sort mark.
    void SetFitColumnsToWidth(bool fit);
    void FitColumnsToWidth();

    // The rows Space acts on: the selected rows when several are selected,
    // otherwise the focused row. When all of them are ticked they are all
    // unticked, otherwise they are all ticked, so a mixed selection ends alike.
    void ToggleTicks();

    int SortCol() const { return m_nSortCol; }
    bool SortAscending() const { return m_bAscending; }
    SortArrowHeader* Header() const { return m_header; }

signals:
    // The Delete key was pressed in the list.
    void DeleteRequested();

protected:
    // Repaints only the visible rows of a changed range (see the definition).
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    // Home and End go to the first and last row; Delete asks for deletion;
    // Space ticks.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    bool m_bAscending = false;
    int m_nSortCol = -1;

private:
    int StatusColumnMinimumWidth() const;
    void OnSectionResized(int section, int oldSize, int newSize);

    SortArrowHeader* m_header;
    bool m_bFitColumns = false;
    bool m_bFitting = false;
    std::vector<int> m_shares; // the columns' proportions while fitting
};
