/*
 * Turns a QLabel into a focusable link whose font, colours, cursor and tooltip are rebuilt by
 * UpdateLook from the target, the tooltip, the underline mode, the visited flag and the hover
 * flag. Each setter, and the enter, leave and enabled-change events, calls UpdateLook. A mouse
 * release and the keys Return, Enter and Space all go through OpenLink, which marks the link
 * visited only after a successful open and emits LinkOpened in either case.
 */
#include "controls/ui/CHyperLink.h"

#include "platform/ui/DesktopOpen.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {
const QColor kLinkColour(0, 0, 238);
const QColor kVisitedColour(85, 26, 139);
}

CHyperLink::CHyperLink(QWidget* parent)
    : QLabel(parent)
{
    // Targets may come from outside; they are shown as plain text only.
    setTextFormat(Qt::PlainText);
    // With text selection off, clicks reach mouseReleaseEvent instead of selecting the caption,
    // and StrongFocus makes the label reachable with Tab.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::StrongFocus);
    UpdateLook();
}

CHyperLink::CHyperLink(const QString& text, const QString& url, QWidget* parent)
    : CHyperLink(parent)
{
    setText(text);
    SetURL(url);
}

void CHyperLink::SetURL(const QString& url)
{
    m_strURL = url;
    UpdateLook();
}

void CHyperLink::SetTooltip(const QString& text)
{
    m_strTooltip = text;
    UpdateLook();
}

void CHyperLink::SetUnderline(Underline mode)
{
    m_underline = mode;
    UpdateLook();
}

bool CHyperLink::OpenLink()
{
    if (!isEnabled())
        return false;
    const bool opened = DesktopOpen::OpenWebLinkOrWarn(window(), m_strURL);
    // Once the link is visited its colour no longer changes, so later opens skip the restyle.
    if (opened && !m_bVisited) {
        m_bVisited = true;
        UpdateLook();
    }
    emit LinkOpened(opened);
    return opened;
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    // The link opens only when the release lands inside the label, so dragging off after the press
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        OpenLink();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void CHyperLink::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        OpenLink();
        event->accept();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void CHyperLink::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void CHyperLink::enterEvent(QEnterEvent* event)
{
    m_bHover = true;
    UpdateLook();
    QLabel::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event)
{
    m_bHover = false;
    UpdateLook();
    QLabel::leaveEvent(event);
}

void CHyperLink::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        UpdateLook();
    QLabel::changeEvent(event);
}

void CHyperLink::UpdateLook()
{
    QFont f = font();
    // Hover underlining follows m_bHover, which the enter and leave events keep up to date.
    f.setUnderline(m_underline == Underline::Always || (m_underline == Underline::Hover && m_bHover));
    setFont(f);

    QPalette p = palette();
    // Only the Active and Inactive groups get the link colours; the Disabled group keeps the
    // palette's own text colour.
    p.setColor(QPalette::Active, QPalette::WindowText, m_bVisited ? kVisitedColour : kLinkColour);
    p.setColor(QPalette::Inactive, QPalette::WindowText, m_bVisited ? kVisitedColour : kLinkColour);
    setPalette(p);

    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Tooltips guess at rich text; escaping inside an explicit rich-text
    // frame keeps an outside address from being rendered as markup.
    const QString tip = GetTooltip();
    setToolTip(tip.isEmpty() ? QString() : QStringLiteral("<qt>%1</qt>").arg(tip.toHtmlEscaped()));
}
