/*
 * Draws the icon with QPainter on a 64 x 64 design grid scaled to the requested side, and
 * ProgramIcon repeats that drawing for each listed size.
 */
#include "app/gui/program_icon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kel {

QImage DrawProgramIcon(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 64.0, side / 64.0);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(16, 40, 72));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    // The base line of the recording drum.
    painter.setPen(QPen(QColor(70, 110, 150), 1.5));
    painter.drawLine(QPointF(8, 44), QPointF(56, 44));

    // Quiet trace, the arrival, and a decaying coda.
    QPainterPath trace(QPointF(8, 32));
    // The half-unit step visits 97 points from 8 to 56; up to x = 22 only the small ripple counts,
    // after it the swing shrinks by a factor of e every 9 units.
    for (double x = 8; x <= 56; x += 0.5) {
        const double t = x - 22;
        double y = 0.6 * std::sin(x * 1.7);
        if (t > 0)
            y += 19 * std::exp(-t / 9) * std::sin(t * 1.6);
        // Image y grows downwards, so subtracting makes a positive swing rise above the middle
        // line at 32.
        trace.lineTo(x, 32 - y);
    }
    painter.setPen(
        QPen(QColor(0, 128, 192).lighter(150), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trace);
    // The pen of the logger at the end of the trace.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 80, 60));
    painter.drawEllipse(QPointF(56, trace.currentPosition().y()), 3.2, 3.2);
    return image;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(DrawProgramIcon(side)));
    return icon;
}

} // namespace kel
