// Pictures are drawn rather than shipped as files, so the program looks whole without an icon theme.
#include "cofferview/artwork.h"

#include "desktop/themed_icon.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace sb::cofferview {

namespace {

QPixmap drawStatus(int image, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = image == 0 ? QColor(0x2e, 0x9e, 0x44) : QColor(0xd0, 0x30, 0x30);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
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

// A box with a lid and an arrow leaving it: the archive giving back what it holds.
void drawArchiveBox(QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body(0xc8, 0x8a, 0x4a);
    const QColor edge(0x7a, 0x4e, 0x22);
    p.setPen(QPen(edge, 2));
    p.setBrush(body);
    const QRectF box(r.left(), r.top() + r.height() * 0.35, r.width(), r.height() * 0.65);
    p.drawRoundedRect(box, 4, 4);
    p.setBrush(body.lighter(115));
    p.drawRoundedRect(QRectF(box.left() - 4, box.top() - r.height() * 0.12, box.width() + 8, r.height() * 0.14), 3, 3);
    p.setBrush(QColor(0xf4, 0xe3, 0xc8));
    p.drawRect(QRectF(box.center().x() - box.width() * 0.18, box.top() + box.height() * 0.25, box.width() * 0.36,
                      box.height() * 0.18));

    QPainterPath arrow;
    const double cx = r.center().x();
    const double top = r.top();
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

} // namespace

void prepareIconTheme() {
    if (QIcon::fallbackThemeName() != QLatin1String("Adwaita"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback) {
    const QIcon icon = desktop::themedIcon(QString::fromLatin1(name));
    if (!icon.isNull())
        return icon;
    return QApplication::style()->standardIcon(fallback);
}

QIcon statusImage(int image) {
    static const QIcon icons[2] = {QIcon(drawStatus(0, 16)), QIcon(drawStatus(1, 16))};
    return icons[image == 0 ? 0 : 1];
}

QPixmap wizardSidePicture() {
    const QSize size(164, 360);
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(0x2b, 0x5b, 0x8f));
    sky.setColorAt(1, QColor(0x9c, 0xc3, 0xe6));
    p.fillRect(pixmap.rect(), sky);
    drawArchiveBox(p, QRectF(32, 150, 100, 110));
    p.setPen(QColor(255, 255, 255, 230));
    QFont font = p.font();
    font.setBold(true);
    font.setPointSize(13);
    p.setFont(font);
    p.drawText(QRect(0, 40, size.width(), 60), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Stowbox\nRestore"));
    return pixmap;
}

QIcon applicationIcon() {
    const QIcon themed = desktop::themedIcon(QStringLiteral("cofferview"));
    if (!themed.isNull())
        return themed;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        drawArchiveBox(p, QRectF(size * 0.12, size * 0.2, size * 0.76, size * 0.74));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace sb::cofferview
