// Themed icons with our fallbacks (see themed_icon.h).
#include "desktop/themed_icon.h"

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

} // namespace sb::desktop
