#include "joblist/ui/CListCtrl_Sortable.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kColumnWidths[] = {210, 225, 225, 70};
constexpr int kArrowSize = 7;
}

SortArrowHeader::SortArrowHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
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
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != m_arrowSection || rect.width() < 3 * kArrowSize)
        return;

    const qreal half = kArrowSize / 2.0;
    const QPointF centre(rect.right() - kArrowSize - 2, rect.center().y() + 0.5);
    QPainterPath triangle;
    if (m_arrowDown) {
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
    m_header->setStretchLastSection(false);
    connect(m_header, &QHeaderView::sectionClicked, this, &CListCtrl_Sortable::OnColumnClick);
}

void CListCtrl_Sortable::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    for (int column = 0; column < int(std::size(kColumnWidths)); ++column)
        setColumnWidth(column, kColumnWidths[column]);
}

void CListCtrl_Sortable::OnColumnClick(int column)
{
    setFocus();
    if (column == m_nSortCol) {
        m_bAscending = !m_bAscending;
    } else {
        m_nSortCol = column;
        m_bAscending = true;
    }
    if (SortColumn(m_nSortCol, m_bAscending))
        SetSortArrow(m_nSortCol, m_bAscending);
}

void CListCtrl_Sortable::SetSortArrow(int column, bool ascending)
{
    m_header->SetArrow(column, ascending);
}
