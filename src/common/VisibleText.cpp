/*
 * Builds the single line by mapping each UTF-16 unit: CR and LF become U+21B5, other C0 controls
 * become U+2400 plus their code (ESC 0x1B gives U+241B), and DEL becomes U+2421.
 */
#include "common/VisibleText.h"

QString VisibleText(const QString& text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n')
            line.append(QChar(0x21B5));
        else if (u < 0x20)
            line.append(QChar(0x2400 + u));
        else if (u == 0x7f)
            line.append(QChar(0x2421));
        else if (c.category() != QChar::Other_Control)
            line.append(c);
    }
    return line;
}
