/*
 * Paints a push button with a fixed 20-pixel icon placed either beside or above its caption.
 * ContentSize measures icon, gap, caption and padding and serves both size hints, and
 * SetPreferredSize can only enlarge the sizeHint. The enter and leave events set the hover flag
 * that paintEvent reads to brighten the background and change the frame colour.
 */
#include "controls/ui/CButtonST.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace {
constexpr int kIconSize = 20;
constexpr int kGap = 4;
}

CButtonST::CButtonST(const QIcon& icon, const QString& text, QWidget* parent, IconPlacement placement)
    : QPushButton(icon, text, parent), m_placement(placement)
{
    setIconSize(QSize(kIconSize, kIconSize));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

QColor CButtonST::HoverColor(const QColor& normal)
{
    // Example: a button colour of (240, 240, 240) leaves 15 of headroom, so every channel rises by
    // 15 to (255, 255, 255), while (100, 120, 80) rises by the full 30.
    const int highest = std::max({normal.red(), normal.green(), normal.blue()});
    const int raise = std::clamp(255 - highest, 0, 30);
    return QColor(normal.red() + raise, normal.green() + raise, normal.blue() + raise, normal.alpha());
}

void CButtonST::SetPreferredSize(const QSize& size)
{
    m_preferred = size;
    updateGeometry();
}

QSize CButtonST::sizeHint() const
{
    // expandedTo keeps the larger value of each dimension, so the preferred size can widen the
    // button but never cut into its content.
    return ContentSize().expandedTo(m_preferred);
}

QSize CButtonST::minimumSizeHint() const
{
    return ContentSize();
}

QSize CButtonST::ContentSize() const
{
    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(text());
    if (m_placement == IconPlacement::Above)
        return {std::max(textWidth, kIconSize) + 12, kIconSize + kGap + fm.height() + 10};
    // Left: icon, gap and caption side by side plus 14, as tall as the taller of icon and text
    // line plus 10.
    return {kIconSize + kGap + textWidth + 14, std::max(kIconSize, fm.height()) + 10};
}

void CButtonST::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void CButtonST::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void CButtonST::keyPressEvent(QKeyEvent* event)
{
    // The keypad modifier is masked out so that the keypad's Enter counts; any other modifier
    // leaves the key to QPushButton.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
        && isEnabled()) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void CButtonST::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor normal = palette().color(QPalette::Button);
    QColor background = m_hovered && isEnabled() ? HoverColor(normal) : normal;
    // A pressed button darkens instead, which overrides the hover colour even while the mouse is
    // over it.
    if (isDown())
        background = normal.darker(110);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(palette().color(m_hovered ? QPalette::Highlight : QPalette::Mid));
    p.setBrush(background);
    p.drawRoundedRect(frame, 3, 3);

    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatioF(), mode);
    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(text());
    const QPoint shift = isDown() ? QPoint(1, 1) : QPoint();
    p.setPen(palette().color(isEnabled() ? QPalette::ButtonText : QPalette::PlaceholderText));
    if (m_placement == IconPlacement::Above) {
        const int total = kIconSize + kGap + fm.height();
        const int top = (height() - total) / 2;
        p.drawPixmap(QPoint((width() - kIconSize) / 2, top) + shift, pixmap);
        p.drawText(QRect(0, top + kIconSize + kGap, width(), fm.height()).translated(shift), Qt::AlignCenter, text());
    } else {
        const int total = kIconSize + kGap + textWidth;
        // The icon starts at least 2 pixels in, so a caption wider than the button is clipped at
        // the right edge.
        const int left = std::max(2, (width() - total) / 2);
        p.drawPixmap(QPoint(left, (height() - kIconSize) / 2) + shift, pixmap);
        p.drawText(QRect(left + kIconSize + kGap, 0, textWidth + 2, height()).translated(shift),
                   Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}
