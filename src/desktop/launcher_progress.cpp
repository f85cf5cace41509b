// Launcher progress over the session bus (see launcher_progress.h).
#include "desktop/launcher_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace sb::desktop {

LauncherProgress::LauncherProgress(QString desktopId)
    : m_desktopId(std::move(desktopId)) {}

void LauncherProgress::setProgress(int percent) {
    // A long job reports far more often than the bar can change; the bus carries only the changes.
    const int clamped = std::clamp(percent, 0, 100);
    if (clamped == m_progress)
        return;
    m_progress = clamped;
    send(m_progress / 100.0, true);
}

void LauncherProgress::clear() {
    m_progress = -1;
    send(0.0, false);
}

void LauncherProgress::send(double value, bool visible) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface), "Update");
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), value);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << appUri() << properties;
    bus.send(signal);
}

} // namespace sb::desktop
