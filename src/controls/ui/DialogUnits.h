#pragma once
#include <QFontMetrics>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cmath>

// Converts dialog-template units into pixels for a font, as the window system
// derives them: a horizontal unit is a quarter of the font's average Latin letter
// width (rounded to whole pixels), a vertical unit an eighth of its line height.
// Layouts given in dialog units keep their proportions with whatever font the
// desktop uses.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font)
    {
        const QFontMetrics fm(font);
        m_baseX = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) + 26) / 52;
        m_baseY = fm.height();
    }
    int X(int du) const { return static_cast<int>(std::lround(du * m_baseX / 4.0)); }
    int Y(int du) const { return static_cast<int>(std::lround(du * m_baseY / 8.0)); }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(x + w) - X(x), Y(y + h) - Y(y)); }
    QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }

    // Places `widget` at the rectangle, grown to its size hint where the font
    // needs more room and kept centred on the rectangle's middle line, so that
    // no text is cut.
    void Place(QWidget* widget, int x, int y, int w, int h) const
    {
        const QSize hint = widget->sizeHint();
        const int height = std::max(Y(h), hint.height());
        const int top = Y(y) + (Y(h) - height) / 2;
        widget->setGeometry(X(x), top, std::max(X(w), hint.width()), height);
    }

private:
    int m_baseX;
    int m_baseY;
};
