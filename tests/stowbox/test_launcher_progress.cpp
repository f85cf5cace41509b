// Launcher progress on a real, private session bus: what a dock listening for LauncherEntry updates receives.
#include "desktop/launcher_progress.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSet>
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
        QCOMPARE(m_uris[0], QString("application://io.github.stowbox.Stowbox.desktop"));
        QCOMPARE(m_updates[0].value("progress").toDouble(), 0.42);
        QCOMPARE(m_updates[0].value("progress-visible").toBool(), true);
        QCOMPARE(m_updates[1].value("progress").toDouble(), 1.0);
        QCOMPARE(m_updates[2].value("progress-visible").toBool(), false);
        QCOMPARE(progress.progress(), -1);
    }

    // A backup of 100,011 files reports a percentage per file; the dock hears each percentage once.
    void aLongJobSendsOneUpdatePerPercentage() {
        m_updates.clear();
        sb::desktop::LauncherProgress progress;
        const int files = 100011;
        for (int i = 0; i <= files; ++i)
            progress.setProgress(static_cast<int>(static_cast<long long>(i) * 100 / files));
        progress.clear();
        // One sender's messages arrive in order: once the clear is there, every update before it is too.
        QTRY_VERIFY_WITH_TIMEOUT(!m_updates.isEmpty() && !m_updates.last().value("progress-visible").toBool(), 60000);
        QCOMPARE(m_updates.size(), 102);
        QSet<double> distinct;
        for (qsizetype i = 0; i + 1 < m_updates.size(); ++i)
            distinct << m_updates[i].value("progress").toDouble();
        QCOMPARE(distinct.size(), 101);
        QCOMPARE(m_updates.first().value("progress").toDouble(), 0.0);
        QCOMPARE(m_updates[100].value("progress").toDouble(), 1.0);
    }

    // A value that clamps to the one shown is no change either; after a clear the same value shows the bar again.
    void repeatsAreNotSentAndAClearStartsAfresh() {
        m_updates.clear();
        sb::desktop::LauncherProgress progress;
        for (int percent : {120, 100, 150, 40, 40, -5, 0})
            progress.setProgress(percent);
        progress.clear();
        progress.setProgress(0);
        progress.clear();
        QTRY_VERIFY_WITH_TIMEOUT(m_updates.size() >= 6, 60000);
        QStringList seen;
        for (const QVariantMap& update : m_updates)
            seen << (update.value("progress-visible").toBool() ? QString::number(update.value("progress").toDouble())
                                                               : QStringLiteral("hidden"));
        QCOMPARE(seen, QStringList({"1", "0.4", "0", "hidden", "0", "hidden"}));
    }

private:
    QProcess m_bus;
    QStringList m_uris;
    QList<QVariantMap> m_updates;
};

QTEST_MAIN(LauncherProgressTest)
#include "test_launcher_progress.moc"
