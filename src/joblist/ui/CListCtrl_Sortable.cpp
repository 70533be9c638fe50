/*
 * Provides the job list's table view and its header. The header paints its own triangle sort mark,
 * and the view turns header clicks into calls to the subclass's SortColumn, then moves the mark.
 * Column widths start from a fixed table that also seeds m_shares. With fitting on, every resize
 * rescales the columns from those shares, a user's drag rewrites them, and m_bFitting tells the
 * two kinds of resize apart. Key handling adds Delete, Space and Home/End, and dataChanged
 * repaints only the changed rows that are on screen.
 */
#include "joblist/ui/CListCtrl_Sortable.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
constexpr int kColumnWidths[] = {210, 225, 225, 70};
constexpr int kArrowSize = 7;
}

SortArrowHeader::SortArrowHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    // The base header's own indicator is turned off; paintSection draws the only sort mark.
    setSortIndicatorShown(false);
    setDefaultAlignment(Qt::AlignCenter);
    setHighlightSections(false);
}

void SortArrowHeader::SetArrow(int section, bool downward)
{
    m_arrowSection = section;
    m_arrowDown = downward;
    viewport()->update();
}

void SortArrowHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    painter->save();
    // The save and restore keep any pen or brush the base painting sets from reaching the arrow
    // drawn next.
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    // With kArrowSize 7, a section narrower than 21 pixels gets no arrow, so the mark never covers
    // a narrow column's title.
    if (logicalIndex != m_arrowSection || rect.width() < 3 * kArrowSize)
        return;

    const qreal half = kArrowSize / 2.0;
    // The arrow is centred 9 pixels in from the section's right edge and spans 3.5 pixels to each
    // side of that centre.
    const QPointF centre(rect.right() - kArrowSize - 2, rect.center().y() + 0.5);
    QPainterPath triangle;
    if (m_arrowDown) {
        // Pointing down, the flat edge sits above the centre and the tip lies below it; the other
        // branch mirrors this.
        triangle.moveTo(centre.x() - half, centre.y() - half / 2);
        triangle.lineTo(centre.x() + half, centre.y() - half / 2);
        triangle.lineTo(centre.x(), centre.y() + half / 2 + 1);
    } else {
        triangle.moveTo(centre.x() - half, centre.y() + half / 2);
        triangle.lineTo(centre.x() + half, centre.y() + half / 2);
        triangle.lineTo(centre.x(), centre.y() - half / 2 - 1);
    }
    triangle.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(triangle, palette().color(QPalette::ButtonText));
    painter->restore();
}

CListCtrl_Sortable::CListCtrl_Sortable(QWidget* parent) : QTableView(parent), m_header(new SortArrowHeader(this))
{
    setHorizontalHeader(m_header);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setSortingEnabled(false); // a header click reorders the rows once, it is no live sort
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    setTabKeyNavigation(false);
    m_header->setStretchLastSection(false);
    connect(m_header, &QHeaderView::sectionClicked, this, &CListCtrl_Sortable::OnColumnClick);
    connect(m_header, &QHeaderView::sectionResized, this, &CListCtrl_Sortable::OnSectionResized);
}

void CListCtrl_Sortable::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    m_shares.assign(std::begin(kColumnWidths), std::end(kColumnWidths));
    // The flag stops the sectionResized signals from the widths set below from being recorded as a
    // user's drag.
    m_bFitting = true;
    for (int column = 0; column < int(std::size(kColumnWidths)); ++column)
        setColumnWidth(column, kColumnWidths[column]);
    m_bFitting = false;
    if (m_bFitColumns)
        FitColumnsToWidth();
}

void CListCtrl_Sortable::SetFitColumnsToWidth(bool fit)
{
    m_bFitColumns = fit;
    if (fit)
        FitColumnsToWidth();
}

int CListCtrl_Sortable::StatusColumnMinimumWidth() const
{
    // The widest status text, the cell margins, and the header's sort mark.
    const QFontMetrics fm(font());
    return fm.horizontalAdvance(QStringLiteral("完成:100%")) + 2 * fm.averageCharWidth() + 3 * kArrowSize;
}

void CListCtrl_Sortable::FitColumnsToWidth()
{
    const int columns = std::min<int>(m_header->count(), m_shares.size());
    const int available = viewport()->width();
    if (columns == 0 || available <= 0)
        return;
    // The shares stay as they are, so repeated fits never drift through rounding.
    const int last = columns - 1;
    int total = 0;
    for (int c = 0; c < columns; ++c)
        total += m_shares[c];
    // Example with the default shares 210, 225, 225 and 70 and 1000 pixels available: the last
    // column gets 70*1000/730 = 95, unless the status text needs more. The others share 905 in the
    // ratio 210:225:225, giving 287, 308 and 308.
    const int lastWidth = std::max(StatusColumnMinimumWidth(), m_shares[last] * available / total);
    const int others = std::max(0, available - lastWidth);
    const int othersTotal = std::max(1, total - m_shares[last]);
    m_bFitting = true;
    int used = 0;
    for (int c = 0; c < last; ++c) {
        const int width = m_shares[c] * others / othersTotal;
        setColumnWidth(c, width);
        used += width;
    }
    // The last column takes whatever rounding left over. In the example above that is 1000 - 903 =
    // 97, so the columns fill the viewport exactly.
    setColumnWidth(last, std::max(1, available - used));
    m_bFitting = false;
}

void CListCtrl_Sortable::OnSectionResized(int /*section*/, int /*oldSize*/, int /*newSize*/)
{
    // A column the user dragged sets the proportions the next fits keep.
    if (m_bFitting)
        return;
    // Every column's current width becomes its new share. The floor of 1 keeps the total from
    // reaching zero, so the division in FitColumnsToWidth stays valid.
    for (int c = 0; c < std::min<int>(m_header->count(), m_shares.size()); ++c)
        m_shares[c] = std::max(1, columnWidth(c));
}

// For a change wider than one cell that reaches the rows on screen, the base
// view repaints its whole viewport; during a run that is ten times a second.
// Only the changed rows on screen are repainted here. With assistive
// technology active the base view also reports the change, so it handles it.
void CListCtrl_Sortable::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles)
{
    // Invalid indices, a single cell, or active assistive technology go to the base view
    // unchanged.
    if (!topLeft.isValid() || !bottomRight.isValid() || topLeft == bottomRight || QAccessible::isActive()) {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (!isVisible())
        return;
    const int rows = model()->rowCount(rootIndex());
    const int height = viewport()->height();
    const int firstShown = rowAt(0);
    const int bottomRow = rowAt(height - 1);
    // rowAt gives -1 when the bottom pixel lies below the last row, for example a 5-row list
    // filling half the viewport. Then row 4, the model's last row, is the last one shown.
    const int lastShown = bottomRow >= 0 ? bottomRow : rows - 1;
    const int first = std::max(topLeft.row(), firstShown);
    const int last = std::min(bottomRight.row(), lastShown);
    // No row at the top means nothing is shown. first > last means the changed rows are all
    // scrolled out of view.
    if (firstShown < 0 || first > last)
        return;
    const int top = rowViewportPosition(first);
    const int bottom = rowViewportPosition(last) + rowHeight(last);
    // A single strip the full width of the viewport, from the first changed row's top to the last
    // changed row's bottom.
    viewport()->update(QRect(0, top, viewport()->width(), bottom - top));
}

void CListCtrl_Sortable::resizeEvent(QResizeEvent* event)
{
    // The base view runs first so the viewport already has its new width when the columns are
    // fitted.
    QTableView::resizeEvent(event);
    if (m_bFitColumns)
        FitColumnsToWidth();
}

QModelIndex CListCtrl_Sortable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Home and End keep the current column, or use column 0 when no cell is current.
    if ((action == MoveHome || action == MoveEnd) && model() && model()->rowCount() > 0) {
        const int row = action == MoveHome ? 0 : model()->rowCount() - 1;
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        return model()->index(row, column);
    }
    return QTableView::moveCursor(action, modifiers);
}

void CListCtrl_Sortable::keyPressEvent(QKeyEvent* event)
{
    // Only a plain Delete is taken; Delete with a modifier goes to the base view.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        emit DeleteRequested();
        event->accept();
        return;
    }
    // Taken before the base view: it would tick only when the focus sits on a
    // tick box cell, and would move the selection to the focused row.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        ToggleTicks();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void CListCtrl_Sortable::ToggleTicks()
{
    if (!model())
        return;
    QModelIndexList rows = selectionModel()->selectedRows();
    // With zero or one row selected, the focused row is used. Its column-0 sibling is taken
    // because the tick box lives there, matching the column-0 indices selectedRows returns.
    if (rows.size() <= 1) {
        if (!currentIndex().isValid())
            return;
        rows = {currentIndex().siblingAtColumn(0)};
    }
    // Example: with one row ticked and one unticked, not all are ticked, so both become ticked; a
    // second press unticks both.
    const bool allTicked = std::all_of(rows.cbegin(), rows.cend(), [](const QModelIndex& row) {
        return row.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    });
    const int tick = allTicked ? Qt::Unchecked : Qt::Checked;
    for (const QModelIndex& row : rows)
        model()->setData(row, tick, Qt::CheckStateRole);
}

void CListCtrl_Sortable::OnColumnClick(int column)
{
    setFocus();
    // m_nSortCol starts at -1, so the first click on any column counts as a new column. Clicking
    // column 2 twice sorts it ascending, then descending; clicking column 0 next sorts that
    // ascending.
    if (column == m_nSortCol) {
        m_bAscending = !m_bAscending;
    } else {
        m_nSortCol = column;
        m_bAscending = true;
    }
    // The sort state has already changed here; only the mark waits for SortColumn to succeed.
    if (SortColumn(m_nSortCol, m_bAscending))
        SetSortArrow(m_nSortCol, m_bAscending);
}

void CListCtrl_Sortable::SetSortArrow(int column, bool ascending)
{
    m_header->SetArrow(column, ascending);
}
