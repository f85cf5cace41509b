/*
 * Keeps the launcher entry's visibility and fraction and sends both together in one Update signal
 * on the session bus whenever either changes.
 */
#include "cofferview/launcher_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace sb::cofferview {

LauncherProgress::LauncherProgress(QString desktopId)
    : m_appUri(QStringLiteral("application://") + desktopId) {}

void LauncherProgress::setVisible(bool visible) {
    // A repeated visibility sends nothing; hiding also resets the fraction to 0.
    if (m_visible == visible)
        return;
    m_visible = visible;
    if (!visible)
        m_value = 0;
    send();
}

void LauncherProgress::setValue(int percent) {
    // The percentage is clamped and scaled: 42 gives 0.42, 150 gives 1.0, -5 gives 0.0. Each call
    // sends, even for an unchanged value.
    m_value = qBound(0, percent, 100) / 100.0;
    send();
}

void LauncherProgress::send() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the state is still kept, so a later call sends the current values.
    if (!bus.isConnected())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/com/stowbox/cofferview"),
                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), m_value);
    properties.insert(QStringLiteral("progress-visible"), m_visible);
    signal << m_appUri << properties;
    bus.send(signal);
}

} // namespace sb::cofferview
