/*
 * Paints a one-line ticker of link entries parsed from a built-in HTML page, and opens the shown
 * entry's link on a click, Enter, Return or Space. Navigate reloads the entries and resets the
 * motion. Every 5000 ms a timer calls ShowNextEntry, which starts a 40 ms frame timer that drives
 * Animate: first an upward slide in ten steps, then a sideways slide of one pixel per frame for an
 * entry wider than the box. UpdateTicking stops both timers while the box is hidden, its window is
 * minimised or there are no entries; an event filter on the window catches minimising.
 */
#include "app/ui/CExplorer_home.h"

#include "platform/ui/DesktopOpen.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {
constexpr int kNextEntryMs = 5000;
constexpr int kFrameMs = 40;
constexpr int kTextMargin = 2; // on either side of an entry
}

CExplorer_home::CExplorer_home(QWidget* parent)
    : QWidget(parent), m_nextTimer(new QTimer(this)), m_animationTimer(new QTimer(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Every paint fills the whole box, so nothing behind it is repainted.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(m_nextTimer, &QTimer::timeout, this, &CExplorer_home::ShowNextEntry);
    connect(m_animationTimer, &QTimer::timeout, this, &CExplorer_home::Animate);
}

void CExplorer_home::SetPreferredSize(const QSize& size)
{
    m_preferred = size;
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Half the preferred width is the least a layout may squeeze it to; the height never changes.
    setMinimumWidth(size.width() / 2);
    setFixedHeight(size.height());
    updateGeometry();
}

QSize CExplorer_home::sizeHint() const
{
    QSize size = m_preferred;
    for (int i = 0; i < m_entries.size(); ++i)
        size.setWidth(std::max(size.width(), EntryWidth(i)));
    return size;
}

int CExplorer_home::EntryWidth(int index) const
{
    return fontMetrics().horizontalAdvance(m_entries[index].text) + 2 * kTextMargin;
}

void CExplorer_home::changeEvent(QEvent* event)
{
    // Entry widths follow the font, so a font change must refresh the size hint.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

QString CExplorer_home::EmbeddedPage()
{
    return QStringLiteral(
        "<html><body>"
        "<a href=\"https://vellumark.example/\">Vellumark 按目录批量合并PDF文档</a>"
        "<a href=\"https://vellumark.example/help\">使用帮助：添加目录后点击开始合并</a>"
        "<a href=\"https://vellumark.example/news\">支持1到100个任务同时合并，列表每两分钟自动保存</a>"
        "</body></html>");
}

QList<CExplorer_home::Entry> CExplorer_home::ParseEntries(const QString& html)
{
    QList<Entry> entries;
    // Only anchors whose tag holds nothing but href match. The text capture is lazy and stops at
    // the first closing tag, and it does not cross a line break.
    static const QRegularExpression link(QStringLiteral("<a\\s+href=\"([^\"]*)\"\\s*>(.*?)</a>"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (auto it = link.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        entries.push_back({m.captured(2), m.captured(1)});
    }
    return entries;
}

void CExplorer_home::Navigate(const QString& address)
{
    const QString fragment = QUrl(address).fragment();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    // Only exactly six hex digits are used: fragment F0F0F0 gives #F0F0F0. Anything else falls
    // back to the palette's window colour.
    m_background = hex.match(fragment).hasMatch() ? QColor(QLatin1Char('#') + fragment)
                                                  : palette().color(QPalette::Window);
    // The address chooses no page; the entries always come from the embedded page.
    m_entries = ParseEntries(EmbeddedPage());
    m_current = 0;
    m_previous = -1;
    // With m_scrollUp at 1.0 and no previous entry, the first entry is shown at rest without a
    // slide.
    m_scrollUp = 1.0;
    m_sideOffset = 0;
    m_nextTimer->stop();
    m_animationTimer->stop();
    updateGeometry();
    setEnabled(true);
    show();
    UpdateTicking();
    update();
}

bool CExplorer_home::CanBeSeen() const
{
    return isVisible() && !window()->isMinimized();
}

bool CExplorer_home::IsTicking() const
{
    return m_nextTimer->isActive();
}

bool CExplorer_home::IsAnimating() const
{
    return m_animationTimer->isActive();
}

void CExplorer_home::UpdateTicking()
{
    if (CanBeSeen() && !m_entries.isEmpty()) {
        if (!m_nextTimer->isActive())
            m_nextTimer->start(kNextEntryMs);
        // An over-wide entry may still have to slide.
        if (!m_animationTimer->isActive())
            m_animationTimer->start(kFrameMs);
    } else {
        m_nextTimer->stop();
        m_animationTimer->stop();
    }
}

void CExplorer_home::showEvent(QShowEvent* event)
{
    // Minimising the top-level window does not hide this child, so a filter on the window is how
    // WindowStateChange reaches eventFilter.
    window()->installEventFilter(this);
    UpdateTicking();
    QWidget::showEvent(event);
}

void CExplorer_home::hideEvent(QHideEvent* event)
{
    UpdateTicking();
    QWidget::hideEvent(event);
}

bool CExplorer_home::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window() && event->type() == QEvent::WindowStateChange)
        UpdateTicking();
    return QWidget::eventFilter(watched, event);
}

void CExplorer_home::ShowNextEntry()
{
    if (m_entries.isEmpty())
        return;
    m_previous = m_current;
    // Wraps round: with three entries, index 2 is followed by 0.
    m_current = (m_current + 1) % m_entries.size();
    m_scrollUp = 0.0;
    m_sideOffset = 0;
    if (CanBeSeen())
        m_animationTimer->start(kFrameMs);
    update();
}

void CExplorer_home::Animate()
{
    if (m_entries.isEmpty() || !CanBeSeen()) {
        m_animationTimer->stop();
        return;
    }
    // Negative when the entry fits, so there is no sideways slide. A 260 px entry in a 200 px box
    // slides 60 px, one pixel per frame.
    const int overflow = EntryWidth(m_current) - width();
    if (m_scrollUp < 1.0) {
        // Ten frames of 0.1 make the upward slide, about 400 ms at 40 ms a frame.
        m_scrollUp = std::min(1.0, m_scrollUp + 0.1);
    } else if (m_sideOffset < overflow) {
        ++m_sideOffset;
    } else {
        // At rest until the next entry comes.
        m_animationTimer->stop();
        return;
    }
    update();
}

void CExplorer_home::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_background);
    if (m_entries.isEmpty())
        return;
    p.setPen(QColor(0x1a, 0x4d, 0x9c));
    const int h = height();
    // shift is how far the current entry still lies below its resting place. At m_scrollUp 0.3 and
    // a height of 20, shift is 14 and the previous entry is drawn at y -6.
    const int shift = qRound((1.0 - m_scrollUp) * h);
    auto drawEntry = [&](int index, int y, int x) {
        // The rectangle is at least as wide as the entry, so long text is not clipped, and it
        // moves left by the side offset.
        p.drawText(QRect(kTextMargin - x, y, std::max(width(), EntryWidth(index)), h),
                   Qt::AlignVCenter | Qt::AlignLeft, m_entries[index].text);
    };
    if (m_previous >= 0 && shift > 0)
        drawEntry(m_previous, shift - h, 0);
    drawEntry(m_current, shift, m_sideOffset);
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

void CExplorer_home::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a release inside the box opens the link, so dragging the pointer off before releasing
    // opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        OpenCurrentEntry();
    QWidget::mouseReleaseEvent(event);
}

void CExplorer_home::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        OpenCurrentEntry();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CExplorer_home::OpenCurrentEntry()
{
    if (!m_entries.isEmpty())
        DesktopOpen::OpenWebLinkOrWarn(window(), m_entries[m_current].link);
}
