/*
 * Paints the list and drag pictures at run time with QPainter into transparent pixmaps, so no
 * image files are needed. Paint turns on antialiasing and picks the page or bolt painter; each one
 * saves the painter, moves the origin to the given point and restores it, so the same 16 × 16
 * shape lands at (0, 0) in the list icon and at (14, 14) in the 32 × 32 drag cursor.
 * FileReportLabel only builds the hidden red note label, owned by its parent.
 */
#include "automation/qt/ScriptIcons.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace quarn {

namespace {

void PaintScript(QPainter& p, QPointF at) {
    p.save();
    p.translate(at);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(255, 255, 240));
    QPolygonF page;
    // The page's top right corner is cut from (10.5, 0.5) to (13.5, 3.5), and the two lines below
    // draw the fold; the .5 coordinates put 1-pixel lines on pixel centres so they stay sharp.
    page << QPointF(2.5, 0.5) << QPointF(10.5, 0.5) << QPointF(13.5, 3.5) << QPointF(13.5, 15.5)
         << QPointF(2.5, 15.5);
    p.drawPolygon(page);
    p.drawLine(QPointF(10.5, 0.5), QPointF(10.5, 3.5));
    p.drawLine(QPointF(10.5, 3.5), QPointF(13.5, 3.5));
    p.setPen(QPen(QColor(30, 80, 200), 1));
    // Four text lines at y 6, 8, 10 and 12; y % 4 is 2 for 6 and 10, which reach 11.5, and 0 for 8
    // and 12, which stop at 9.5.
    for (int y = 6; y <= 13; y += 2)
        p.drawLine(QPointF(4.5, y + 0.5), QPointF(y % 4 ? 11.5 : 9.5, y + 0.5));
    p.restore();
}

void PaintFunction(QPainter& p, QPointF at) {
    p.save();
    p.translate(at);
    p.setPen(QPen(QColor(120, 70, 0), 1));
    p.setBrush(QColor(255, 200, 0));
    QPolygonF bolt;
    bolt << QPointF(9, 0.5) << QPointF(3, 9) << QPointF(7.5, 9) << QPointF(5.5, 15.5)
         << QPointF(13, 6) << QPointF(8.5, 6) << QPointF(11, 0.5);
    p.drawPolygon(bolt);
    p.restore();
}

void Paint(QPainter& p, bool script, QPointF at) {
    p.setRenderHint(QPainter::Antialiasing, true);
    if (script)
        PaintScript(p, at);
    else
        PaintFunction(p, at);
}

} // namespace

QIcon ItemIcon(bool script) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    Paint(p, script, QPointF(0, 0));
    // The painter must be ended before the pixmap is copied into the icon.
    p.end();
    return QIcon(pm);
}

QPixmap DragCursorPixmap(bool script) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The arrow's tip is the hot spot at the top left.
    QPainterPath arrow;
    arrow.moveTo(0.5, 0.5);
    arrow.lineTo(0.5, 15);
    arrow.lineTo(4.5, 11);
    arrow.lineTo(7.5, 17);
    arrow.lineTo(9.5, 16);
    arrow.lineTo(6.5, 10);
    arrow.lineTo(11.5, 10);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
    // At (14, 14) the 16 × 16 picture fills the bottom right quarter, to the right of the arrow,
    // which ends at x 11.5.
    Paint(p, script, QPointF(14, 14));
    p.end();
    return pm;
}

QLabel* FileReportLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: #b00000"));
    label->hide();
    return label;
}

} // namespace quarn
