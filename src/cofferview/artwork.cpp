// Pictures are drawn rather than shipped as files, so the program looks whole without an icon theme.
#include "cofferview/artwork.h"

#include "desktop/themed_icon.h"
#include "desktop/wizard_art.h"

#include <QPainter>
#include <QPainterPath>

namespace sb::cofferview {

namespace {

// Draws image 0 as a green disc with a white tick and any other value as a red disc with a white
// cross. Points are fractions of size, so at 16 pixels the tick's corner lands at (6.88, 11.04).
QPixmap drawStatus(int image, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = image == 0 ? QColor(0x2e, 0x9e, 0x44) : QColor(0xd0, 0x30, 0x30);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The half-pixel inset keeps the antialiased edge of the disc inside the pixmap.
    p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    // The stroke width scales with size: 2 pixels at 16.
    QPen pen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const double s = size;
    if (image == 0) {
        QPainterPath tick;
        tick.moveTo(s * 0.26, s * 0.52);
        tick.lineTo(s * 0.43, s * 0.69);
        tick.lineTo(s * 0.74, s * 0.34);
        p.drawPath(tick);
    } else {
        p.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
        p.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
    }
    return pixmap;
}

} // namespace

QIcon statusImage(int image) {
    // Both icons are built once, on the first call, and shared afterwards; any image other than 0
    // gets the cross.
    static const QIcon icons[2] = {QIcon(drawStatus(0, 16)), QIcon(drawStatus(1, 16))};
    return icons[image == 0 ? 0 : 1];
}

QIcon applicationIcon() {
    // A themed icon named "cofferview" wins. Otherwise the box drawing is rendered at five sizes
    // so the window system can pick the closest one.
    const QIcon themed = desktop::themedIcon(QStringLiteral("cofferview"));
    if (!themed.isNull())
        return themed;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        // The box starts 12% in and 20% down and spans 76% by 74%; at 32 pixels that is a 24.32 by
        // 23.68 rectangle at (3.84, 6.4).
        desktop::drawArchiveBox(p, QRectF(size * 0.12, size * 0.2, size * 0.76, size * 0.74));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace sb::cofferview
