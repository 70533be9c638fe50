/*
 * Keeps the tooltip in step with whether the text fits, recomputing it when the text, size, font
 * or style changes. Without the focus, painting draws the frame and the middle-elided text itself,
 * in the rectangle QLineEdit uses for its text. With the focus, or when the text fits, QLineEdit
 * paints as usual.
 */
#include "controls/ui/ElidedLineEdit.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
// The gap QLineEdit itself keeps between its contents rectangle and its text.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;
}

ElidedLineEdit::ElidedLineEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &ElidedLineEdit::UpdateToolTip);
}

QRect ElidedLineEdit::TextRect() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    // IsElided and ShownText both measure against this width, so the tooltip appears exactly when
    // the drawn text is cut.
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, this)
        .marginsRemoved(textMargins())
        .adjusted(kHorizontalMargin, kVerticalMargin, -kHorizontalMargin, -kVerticalMargin);
}

bool ElidedLineEdit::IsElided() const
{
    return fontMetrics().horizontalAdvance(text()) > TextRect().width();
}

QString ElidedLineEdit::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, TextRect().width());
}

void ElidedLineEdit::UpdateToolTip()
{
    setToolTip(IsElided() ? text() : QString());
}

void ElidedLineEdit::paintEvent(QPaintEvent* event)
{
    // Eliding is only for the unfocused view, because editing needs the real text and cursor.
    if (hasFocus() || !IsElided()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(option.palette.color(QPalette::Text));
    // visualAlignment swaps left and right for right-to-left layouts; only its horizontal part is
    // kept, and vertical centring is added.
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
    painter.drawText(TextRect(), int(horizontal | Qt::AlignVCenter), ShownText());
}

void ElidedLineEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    UpdateToolTip();
}

void ElidedLineEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        UpdateToolTip();
}
