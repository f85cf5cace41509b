// The wizards' heading font and side pictures (see wizard_art.h).
#include "desktop/wizard_art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace sb::desktop {

namespace {

// Both pictures start from a sky that darkens towards the top.
void paintSky(QPainter& p, const QPixmap& pixmap, const QColor& top, const QColor& bottom) {
    // The gradient runs down the pixmap's full height: stop 0 (top) sits at y = 0 and stop 1
    // (bottom) at the last row.
    QLinearGradient sky(0, 0, 0, pixmap.height());
    sky.setColorAt(0, top);
    sky.setColorAt(1, bottom);
    // Every pixel is filled, because a new QPixmap starts with undefined content.
    p.fillRect(pixmap.rect(), sky);
}

QPixmap drawBackupPicture() {
    QPixmap pm(150, 360);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paintSky(p, pm, QColor(0x1f, 0x4e, 0x8c), QColor(0x5d, 0x9c, 0xdb));
    // The archive box.
    const QRectF box(30, 200, 90, 70);
    p.setPen(QPen(QColor(0x6b, 0x45, 0x1d), 2));
    p.setBrush(QColor(0xd9, 0xa4, 0x5b));
    p.drawRect(box);
    p.setBrush(QColor(0xe8, 0xbd, 0x7c));
    QPolygonF lid;
    // The lid leans from the box's top edge (x 30 to 120 at y 200) 22 pixels right and 24 up, so
    // its far edge runs from x 52 to 142 at y 176.
    lid << QPointF(30, 200) << QPointF(52, 176) << QPointF(142, 176) << QPointF(120, 200);
    p.drawPolygon(lid);
    // This seam runs down the middle of the box (30 + 90 / 2 = 75), from its top at y 200 to its
    // bottom at y 270.
    p.drawLine(QPointF(75, 200), QPointF(75, 270));
    // Documents going in.
    for (int i = 0; i < 3; ++i) {
        // Each sheet steps 18 right and 22 down, giving top-left corners at (48, 96), (66, 118)
        // and (84, 140).
        const QRectF sheet(48 + i * 18, 96 + i * 22, 34, 44);
        p.setPen(QPen(QColor(0x8a, 0x95, 0xa5), 1.5));
        p.setBrush(Qt::white);
        p.drawRect(sheet);
        p.setPen(QPen(QColor(0xb8, 0xc2, 0xd0), 1.5));
        // The three ruled lines sit 10, 20 and 30 pixels below the sheet's top, inset 6 pixels
        // from each side.
        for (int line = 1; line <= 3; ++line)
            p.drawLine(QPointF(sheet.left() + 6, sheet.top() + line * 10),
                       QPointF(sheet.right() - 6, sheet.top() + line * 10));
    }
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(18);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // The name is centred in a band from y 300 to 330, below the box's bottom at y 270.
    p.drawText(QRectF(0, 300, pm.width(), 30), Qt::AlignCenter, QStringLiteral("Stowbox"));
    return pm;
}

QPixmap drawRestorePicture() {
    QPixmap pm(164, 360);
    QPainter p(&pm);
    paintSky(p, pm, QColor(0x2b, 0x5b, 0x8f), QColor(0x9c, 0xc3, 0xe6));
    // drawArchiveBox turns antialiasing on itself. Its arrow tip reaches 8% of the height above r:
    // 150 − 8.8 = 141.2.
    drawArchiveBox(p, QRectF(32, 150, 100, 110));
    p.setPen(QColor(255, 255, 255, 230));
    QFont font = p.font();
    font.setBold(true);
    // Unlike the backup picture's pixel size, a point size renders larger or smaller with the
    // screen's DPI.
    font.setPointSize(13);
    p.setFont(font);
    p.drawText(QRect(0, 40, pm.width(), 60), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Stowbox\nRestore"));
    return pm;
}

} // namespace

QFont wizardHeadingFont() {
    QFont font(QStringLiteral("Arial"));
    // The sans-serif hint lets a system without Arial substitute a similar face.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(24);
    font.setWeight(QFont::Normal);
    return font;
}

QPixmap wizardSidePicture(WizardPicture picture) {
    // Drawn once per picture: every page of a wizard shows the same one.
    if (picture == WizardPicture::Backup) {
        // The local statics are drawn on the first request, so a QGuiApplication must exist by
        // then.
        static const QPixmap backup = drawBackupPicture();
        return backup;
    }
    static const QPixmap restore = drawRestorePicture();
    return restore;
}

QLabel* newWizardSidePicture(WizardPicture picture, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(wizardSidePicture(picture));
    label->setAlignment(Qt::AlignTop);
    return label;
}

void drawArchiveBox(QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body(0xc8, 0x8a, 0x4a);
    const QColor edge(0x7a, 0x4e, 0x22);
    p.setPen(QPen(edge, 2));
    p.setBrush(body);
    // The body fills the lower 65% of r. With r = (32, 150, 100, 110), it runs from y 188.5 to
    // 260.
    const QRectF box(r.left(), r.top() + r.height() * 0.35, r.width(), r.height() * 0.65);
    p.drawRoundedRect(box, 4, 4);
    p.setBrush(body.lighter(115));
    // The lid is 4 pixels wider on each side and 14% of r tall, starting 12% above the body: y
    // 175.3 to 190.7 in that example.
    p.drawRoundedRect(QRectF(box.left() - 4, box.top() - r.height() * 0.12, box.width() + 8, r.height() * 0.14), 3, 3);
    p.setBrush(QColor(0xf4, 0xe3, 0xc8));
    p.drawRect(QRectF(box.center().x() - box.width() * 0.18, box.top() + box.height() * 0.25, box.width() * 0.36,
                      box.height() * 0.18));

    QPainterPath arrow;
    const double cx = r.center().x();
    const double top = r.top();
    // The shaft is 16% of r's width and the head is 2.4 times that. For a width of 100, that is 16
    // and 38.4.
    const double w = r.width() * 0.16;
    arrow.moveTo(cx - w / 2, top + r.height() * 0.28);
    arrow.lineTo(cx - w / 2, top + r.height() * 0.12);
    arrow.lineTo(cx - w * 1.2, top + r.height() * 0.12);
    arrow.lineTo(cx, top - r.height() * 0.08);
    arrow.lineTo(cx + w * 1.2, top + r.height() * 0.12);
    arrow.lineTo(cx + w / 2, top + r.height() * 0.12);
    arrow.lineTo(cx + w / 2, top + r.height() * 0.28);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x1d, 0x5a, 0x2f), 1.5));
    p.setBrush(QColor(0x3c, 0xb0, 0x5a));
    p.drawPath(arrow);
}

} // namespace sb::desktop
