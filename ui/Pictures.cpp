/*
 * Draws the program's small pictures in code, so that no image files are needed. Each picture
 * starts from a transparent pixmap and scales the painter, so its shapes are written in fixed grid
 * units whatever size is asked for. Later shapes cover earlier ones, so the drawing order matters.
 * As with other QPixmap code, a QGuiApplication must exist first.
 */
#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace brindle::ui {

namespace {

QPixmap blank(int size)
{
    QPixmap pm(size, size);
    // A new pixmap has undefined contents, so it must be filled before anything is drawn.
    pm.fill(Qt::transparent);
    return pm;
}

} // namespace

QPixmap documentPicture(int size)
{
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes use a grid of 16 units: at size 32 the factor is 2, and the left edge at 2.5
    // lands on pixel 5.
    p.scale(size / 16.0, size / 16.0);

    const qreal left = 2.5, top = 0.5, right = 13.5, bottom = 15.5, fold = 4.0;
    QPainterPath page;
    page.moveTo(left, top);
    page.lineTo(right - fold, top);
    page.lineTo(right, top + fold);
    page.lineTo(right, bottom);
    page.lineTo(left, bottom);
    page.closeSubpath();
    p.setPen(QPen(QColor(0x55, 0x5a, 0x64), 1.0));
    p.setBrush(Qt::white);
    p.drawPath(page);

    QPainterPath corner;
    corner.moveTo(right - fold, top);
    corner.lineTo(right - fold, top + fold);
    corner.lineTo(right, top + fold);
    corner.closeSubpath();
    p.setBrush(QColor(0xd5, 0xd9, 0xe0));
    p.drawPath(corner);
    return pm;
}

QPixmap lockPicture(int size)
{
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    p.setPen(QPen(QColor(0x55, 0x5a, 0x64), 1.6));
    p.setBrush(Qt::NoBrush);
    // Angles count in sixteenths of a degree, so 180 * 16 is the upper half circle. The
    // rectangle's middle is at y = 1.5 + 4.5 = 6, where the two straight legs take over.
    p.drawArc(QRectF(4.5, 1.5, 7.0, 9.0), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 6.0), QPointF(4.5, 8.0));
    p.drawLine(QPointF(11.5, 6.0), QPointF(11.5, 8.0));
    p.setPen(QPen(QColor(0x8a, 0x5a, 0x00), 1.0));
    p.setBrush(QColor(0xe8, 0xb0, 0x30));
    // Drawn after the legs, the body hides their ends: they reach y = 8 and it starts at 7.5.
    p.drawRoundedRect(QRectF(2.5, 7.5, 11.0, 8.0), 1.5, 1.5);
    p.setBrush(QColor(0x55, 0x3a, 0x00));
    p.drawEllipse(QPointF(8.0, 11.0), 1.2, 1.2);
    return pm;
}

QPixmap programPicture(int size)
{
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    // Body with one cut corner, like a 3.5-inch disk.
    QPainterPath body;
    body.moveTo(6, 4);
    body.lineTo(52, 4);
    body.lineTo(60, 12);
    body.lineTo(60, 58);
    body.quadTo(60, 60, 58, 60);
    body.lineTo(6, 60);
    body.quadTo(4, 60, 4, 58);
    body.lineTo(4, 6);
    body.quadTo(4, 4, 6, 4);
    p.setPen(QPen(QColor(0x1b, 0x2a, 0x4a), 2));
    p.setBrush(QColor(0x2f, 0x55, 0x9a));
    p.drawPath(body);

    // Metal shutter with its window.
    p.setPen(QPen(QColor(0x6b, 0x72, 0x80), 1.5));
    p.setBrush(QColor(0xc9, 0xcf, 0xd8));
    p.drawRect(QRectF(16, 4, 28, 18));
    // Without an outline, and in the body's own blue, this rectangle looks like a hole in the
    // shutter.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x55, 0x9a));
    p.drawRect(QRectF(34, 7, 6, 12));

    // Label with a few written lines.
    p.setPen(QPen(QColor(0x1b, 0x2a, 0x4a), 1.5));
    p.setBrush(QColor(0xfb, 0xfb, 0xf5));
    p.drawRect(QRectF(12, 30, 40, 26));
    p.setPen(QPen(QColor(0x9a, 0x3b, 0x2e), 2.5));
    p.drawLine(QPointF(17, 37), QPointF(47, 37));
    p.setPen(QPen(QColor(0x80, 0x86, 0x90), 2));
    p.drawLine(QPointF(17, 44), QPointF(43, 44));
    p.drawLine(QPointF(17, 50), QPointF(37, 50));
    return pm;
}

QIcon programIcon()
{
    QIcon icon;
    // Each size is drawn afresh, so the icon has a sharp picture for common sizes instead of
    // scaling a single one.
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(programPicture(size));
    return icon;
}

} // namespace brindle::ui
