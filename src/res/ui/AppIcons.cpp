/*
 * Draws each toolbar glyph from QPainter vector shapes on a 32-unit grid, with no image files
 * loaded. Icon calls Render once per size and collects the pixmaps into one QIcon. Render makes a
 * transparent square pixmap, scales its painter by size/32 and passes it to DrawGlyph, which
 * switches on the glyph. Colours and pen widths are fixed in code and given in grid units.
 */
#include "res/ui/AppIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace AppIcons {
namespace {

// Every glyph is drawn on a 32×32 grid and scaled to the requested size.
void DrawGlyph(QPainter& p, Glyph glyph)
{
    // A fixed palette shared by all glyphs. Outlines use darker(130) or darker(140) of these
    // colours.
    const QColor blue(0x2b, 0x6c, 0xc4), green(0x2e, 0x9d, 0x4f), red(0xd0, 0x3b, 0x3b),
        orange(0xe8, 0x9a, 0x1c), grey(0x55, 0x5f, 0x6b), paper(0xfb, 0xfb, 0xf7);
    // The default is a round-capped grey pen. Cases that want another outline, or none, set their
    // own pen.
    QPen pen(grey, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (glyph) {
    case Glyph::App: {
        p.setBrush(paper);
        p.drawRect(QRectF(4, 3, 14, 18));
        // The second sheet is offset by 4,4 and drawn later, so it covers part of the first.
        p.drawRect(QRectF(8, 7, 14, 18));
        p.setBrush(red);
        p.setPen(QPen(red.darker(130), 1.5));
        // The badge spans 14 to 29 on both axes, so its middle is 21.5. The plus arms run from 18
        // to 25 around that middle.
        p.drawRoundedRect(QRectF(14, 14, 15, 15), 3, 3);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(18, 21.5), QPointF(25, 21.5));
        p.drawLine(QPointF(21.5, 18), QPointF(21.5, 25));
        break;
    }
    case Glyph::Help: {
        p.setBrush(blue);
        p.setPen(QPen(blue.darker(130), 1.5));
        p.drawEllipse(QRectF(3, 3, 26, 26));
        QFont f;
        // The pixel size is in grid units, so the question mark scales with the pixmap. It is
        // centred in the same 26-unit box as the circle.
        f.setPixelSize(20);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case Glyph::Update: {
        p.setPen(QPen(green, 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree. The two 150° arcs, from 30° and from 210°,
        // leave two 30° gaps near the arrowheads drawn next.
        p.drawArc(QRectF(6, 6, 20, 20), 30 * 16, 150 * 16);
        p.drawArc(QRectF(6, 6, 20, 20), 210 * 16, 150 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        p.drawPolygon(QPolygonF({QPointF(25, 4), QPointF(29, 13), QPointF(20, 12)}));
        p.drawPolygon(QPolygonF({QPointF(7, 28), QPointF(3, 19), QPointF(12, 20)}));
        break;
    }
    case Glyph::Settings: {
        p.setPen(Qt::NoPen);
        p.setBrush(grey);
        QPainterPath gear;
        // Eight teeth, 45° apart. Before rotation each 6×8 rectangle spans radius 6 to 14 above
        // the centre, so it overlaps the radius-10 body and sticks out 4 units.
        for (int i = 0; i < 8; ++i) {
            QTransform t;
            t.translate(16, 16);
            t.rotate(i * 45);
            gear.addPolygon(t.map(QPolygonF(QRectF(-3, -14, 6, 8))));
        }
        gear.addEllipse(QPointF(16, 16), 10, 10);
        // simplified() merges the teeth and the disc into one outline, so their overlaps do not
        // leave holes when filled.
        p.drawPath(gear.simplified());
        p.setBrush(Qt::white);
        // The white hub, of radius 4.5, is painted over the merged gear.
        p.drawEllipse(QPointF(16, 16), 4.5, 4.5);
        break;
    }
    case Glyph::AddFolder: {
        p.setBrush(orange);
        p.setPen(QPen(orange.darker(140), 1.5));
        QPainterPath folder;
        // A folder with a tab: the top edge steps down from y 8 to y 11 between x 12 and x 14.
        folder.moveTo(3, 8);
        folder.lineTo(12, 8);
        folder.lineTo(14, 11);
        folder.lineTo(27, 11);
        folder.lineTo(27, 26);
        folder.lineTo(3, 26);
        folder.closeSubpath();
        p.drawPath(folder);
        p.setBrush(green);
        p.setPen(QPen(green.darker(130), 1));
        // The badge is centred at 24,23, and each arm of the plus reaches 3.5 units from that
        // centre.
        p.drawEllipse(QRectF(17, 16, 14, 14));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(20.5, 23), QPointF(27.5, 23));
        p.drawLine(QPointF(24, 19.5), QPointF(24, 26.5));
        break;
    }
    case Glyph::TickAll:
    // Both glyphs share the empty box. Only TickAll adds the check mark, so UntickAll is the bare
    // box.
    case Glyph::UntickAll: {
        p.setBrush(paper);
        p.setPen(QPen(grey, 2));
        p.drawRoundedRect(QRectF(5, 5, 22, 22), 3, 3);
        if (glyph == Glyph::TickAll) {
            p.setPen(QPen(green, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(9, 16), QPointF(14, 21), QPointF(24, 9)}));
        }
        break;
    }
    case Glyph::Delete: {
        p.setPen(QPen(red, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(24, 24));
        p.drawLine(QPointF(24, 8), QPointF(8, 24));
        break;
    }
    case Glyph::Clear: {
        // A bin: a body from x 9 to 23, a lid line at y 8, a handle at y 5, and two grooves inside
        // the body.
        p.setBrush(QColor(0xdd, 0xe3, 0xea));
        p.setPen(QPen(grey, 2));
        p.drawRect(QRectF(9, 10, 14, 18));
        p.drawLine(QPointF(6, 8), QPointF(26, 8));
        p.drawLine(QPointF(13, 5), QPointF(19, 5));
        p.drawLine(QPointF(13, 14), QPointF(13, 24));
        p.drawLine(QPointF(19, 14), QPointF(19, 24));
        break;
    }
    case Glyph::Export:
    // Export and Import share the tray and the shaft. For Export the head sits at the top and
    // points up; for Import it sits at the bottom and points down.
    case Glyph::Import: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(grey, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(5, 18), QPointF(5, 27), QPointF(27, 27), QPointF(27, 18)}));
        p.setPen(QPen(blue, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(16, 4), QPointF(16, 21));
        if (glyph == Glyph::Export)
            p.drawPolyline(QPolygonF({QPointF(10, 10), QPointF(16, 4), QPointF(22, 10)}));
        else
            p.drawPolyline(QPolygonF({QPointF(10, 15), QPointF(16, 21), QPointF(22, 15)}));
        break;
    }
    case Glyph::Start: {
        p.setBrush(green);
        p.setPen(QPen(green.darker(130), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // A right-pointing triangle from x 9 to x 27, with its tip at y 16.
        p.drawPolygon(QPolygonF({QPointF(9, 5), QPointF(27, 16), QPointF(9, 27)}));
        break;
    }
    case Glyph::Stop: {
        p.setBrush(red);
        p.setPen(QPen(red.darker(130), 1.5));
        p.drawRoundedRect(QRectF(7, 7, 18, 18), 3, 3);
        break;
    }
    case Glyph::Ok: {
        p.setBrush(green);
        p.setPen(QPen(green.darker(130), 1.5));
        p.drawEllipse(QRectF(3, 3, 26, 26));
        p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(9, 16), QPointF(14, 21), QPointF(23, 11)}));
        break;
    }
    }
}

QPixmap Render(Glyph glyph, int size)
{
    QPixmap pixmap(size, size);
    // Filled transparent first, so the corners outside each shape stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // For size 16 the factor is 0.5, so a pen 2.2 units wide draws 1.1 pixels. For size 256 the
    // factor is 8.
    p.scale(size / 32.0, size / 32.0);
    DrawGlyph(p, glyph);
    return pixmap;
}

} // namespace

QIcon Icon(Glyph glyph)
{
    QIcon icon;
    // Seven renders per glyph. QIcon picks a near size when asked for another, so common sizes get
    // a drawing made for them rather than a scaled one.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(Render(glyph, size));
    return icon;
}

} // namespace AppIcons
