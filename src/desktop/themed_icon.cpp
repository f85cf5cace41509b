// Themed icons with our fallbacks (see themed_icon.h).
#include "desktop/themed_icon.h"

#include <QApplication>
#include <QFile>

// The resource lives in a static library: it is registered on first use rather than by a static initialiser,
// which the linker would drop.
static void initIconResource() {
    static const bool done = [] {
        Q_INIT_RESOURCE(desktop_icons);
        return true;
    }();
    (void)done;
}

namespace sb::desktop {

QIcon fallbackIcon(const QString& name) {
    initIconResource();
    const QString path = QStringLiteral(":/stowbox/icons/%1.svg").arg(name);
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QIcon themedIcon(const QString& name) {
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return fallbackIcon(name);
}

QIcon themedIcon(const QString& name, QStyle::StandardPixmap fallback) {
    const QIcon icon = themedIcon(name);
    if (!icon.isNull())
        return icon;
    return QApplication::style()->standardIcon(fallback);
}

void prepareIconTheme() {
    if (QIcon::fallbackThemeName() != QLatin1String("Adwaita"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

} // namespace sb::desktop
