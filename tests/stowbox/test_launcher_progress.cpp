// Launcher progress on a real, private session bus: what a dock listening for LauncherEntry updates receives.
#include "desktop/launcher_progress.h"

#include <QDBusConnection>
#include <QProcess>
#include <QtTest>

class LauncherProgressTest : public QObject {
    Q_OBJECT

public slots:
    void onUpdate(const QString& appUri, const QVariantMap& properties) {
        m_uris << appUri;
        m_updates << properties;
    }

private slots:
    void initTestCase() {
        m_bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY2(m_bus.waitForStarted(), "dbus-daemon is needed for this test");
        QVERIFY(m_bus.waitForReadyRead(10000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before the first use of the session bus, which then connects to this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection watcher = QDBusConnection::connectToBus(QString::fromUtf8(address), "watcher");
        QVERIFY(watcher.isConnected());
        QVERIFY(watcher.connect(QString(), sb::desktop::LauncherProgress::kObjectPath,
                                sb::desktop::LauncherProgress::kInterface, "Update", this,
                                SLOT(onUpdate(QString, QVariantMap))));
    }
    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus("watcher");
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void progressThenClearReachTheDock() {
        sb::desktop::LauncherProgress progress;
        progress.setProgress(42);
        progress.setProgress(150); // clamped
        progress.clear();
        QTRY_COMPARE(m_updates.size(), 3);
        QCOMPARE(m_uris[0], QString("application://stowbox.desktop"));
        QCOMPARE(m_updates[0].value("progress").toDouble(), 0.42);
        QCOMPARE(m_updates[0].value("progress-visible").toBool(), true);
        QCOMPARE(m_updates[1].value("progress").toDouble(), 1.0);
        QCOMPARE(m_updates[2].value("progress-visible").toBool(), false);
        QCOMPARE(progress.progress(), -1);
    }

private:
    QProcess m_bus;
    QStringList m_uris;
    QList<QVariantMap> m_updates;
};

QTEST_MAIN(LauncherProgressTest)
#include "test_launcher_progress.moc"
