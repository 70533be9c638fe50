#pragma once
#include <QFontMetrics>
#include <QRect>
#include <QWidget>

// Converts dialog-template units into pixels for a widget's font: a horizontal
// unit is a quarter of the font's average character width, a vertical unit an
// eighth of its height. Layouts given in dialog units keep their proportions
// with whatever font the desktop uses.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font)
    {
        const QFontMetricsF fm(font);
        m_baseX = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
        m_baseY = fm.height();
    }
    int X(int du) const { return qRound(du * m_baseX / 4.0); }
    int Y(int du) const { return qRound(du * m_baseY / 8.0); }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(x + w) - X(x), Y(y + h) - Y(y)); }
    QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }

private:
    double m_baseX;
    double m_baseY;
};
