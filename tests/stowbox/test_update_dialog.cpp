// The update windows against a real HTTP server on loopback: the download dialog's progress, its Cancel with
// confirmation, offer_update's question, signature check and messages, and how the start-up step and the main
// window's Check Update command use them.
#include "stowbox/update/auto_update_dialog.h"
#include "stowbox/update/offer_update.h"

#include "platform/settings.h"
#include "stowbox/commands.h"
#include "stowbox/main_frame.h"
#include "stowbox/stowbox_app.h"
#include "support/temp_dir.h"
#include "support/window_test_support.h"
#include "update/http_test_server.h"
#include "update/installer_download.h"
#include "update/signing_key.h"
#include "update/version_check.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using sb::gui::UpdateTexts;
using sb::test::HttpRoute;

namespace {

// Answers the message boxes that open, in order, with the given buttons, and keeps what each said.
class MessageBoxScript : public QObject {
public:
    // Polls every 20 ms, so it also answers boxes opened inside a blocking call, whose nested
    // event loop keeps running this timer.
    explicit MessageBoxScript(std::deque<QMessageBox::StandardButton> answers)
        : m_answers(std::move(answers)) {
        connect(&m_timer, &QTimer::timeout, this, &MessageBoxScript::poll);
        m_timer.start(20);
    }
    // Each entry is "title: text", in the order the boxes were seen.
    QStringList seen;

private:
    void poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // A mark on the box itself: a new box may reuse the address of one answered before.
            if (!box || !box->isVisible() || box->property("answered").toBool())
                continue;
            box->setProperty("answered", true);
            seen << box->windowTitle() + QStringLiteral(": ") + box->text();
            if (m_answers.empty()) {
                // Once the scripted answers run out, a box is still recorded but closed with Ok,
                // or rejected if it has none, so an unexpected box cannot hang the test.
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
                continue;
            }
            QAbstractButton* button = box->button(m_answers.front());
            m_answers.pop_front();
            QVERIFY(button);
            button->click();
        }
    }
    std::deque<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
};

} // namespace

class TestUpdateDialog : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_sandbox = std::make_unique<sb::test::WindowHome>();
        m_server = std::make_unique<sb::test::HttpTestServer>();
        m_target = sb::update::installerPath();
        // The installer's path must follow the sandbox's config folder, so downloads land in the
        // temporary home.
        QCOMPARE(m_target, m_sandbox->config() / "stowbox/stowbox-installer");
        m_marker = m_sandbox->root() / "installer-ran";
    }

    void cleanup() {
        ::unsetenv("STOWBOX_UPDATE_KEY_FILE");
        m_server.reset();
        m_sandbox.reset();
    }

    void showsProgressAndClosesWhenComplete() {
        const std::string installer = sb::test::standInInstaller(m_marker, 60000);
        // 60000 bytes held after 15000, a quarter, so the dialog stops at "25% completed." until
        // release.
        m_server->route("/setup", HttpRoute(installer).holdingAfter(installer.size() / 4));
        CAutoUpdateDialog dialog(m_server->url("/setup"), m_target);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Auto update"));
        dialog.open();
        QTRY_COMPARE(dialog.statusLabel()->text(), QStringLiteral("25% completed."));
        QCOMPARE(dialog.progressBar()->value(), 25);
        // Sending the rest lets the download finish, and the dialog then accepts and hides itself.
        m_server->release();
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("100% completed."));
        QCOMPARE(sb::test::readFile(m_target), installer);
    }

    void cancelAtHalfAsksAndStopsOnYes() {
        const std::string installer = sb::test::standInInstaller(m_marker, 100000);
        // 100000 bytes held after 50000, which is why the label reads 50%.
        m_server->route("/setup", HttpRoute(installer).holdingAfter(installer.size() / 2));
        CAutoUpdateDialog dialog(m_server->url("/setup"), m_target);
        dialog.open();
        QTRY_COMPARE(dialog.statusLabel()->text(), QStringLiteral("50% completed."));
        // Armed before the click because the confirmation box is modal and the click does not
        // return until it is answered.
        MessageBoxScript script({QMessageBox::Yes});
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        QCOMPARE(script.seen, QStringList{QStringLiteral("Please confirm: ") + CAutoUpdateDialog::kConfirmText});
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Yes stops the download: nothing is left at the target and the installer never ran.
        QVERIFY(!fs::exists(m_target));
        QVERIFY(!fs::exists(m_marker));
    }

    void cancelAnsweredNoKeepsDownloading() {
        const std::string installer = sb::test::standInInstaller(m_marker, 100000);
        m_server->route("/setup", HttpRoute(installer).holdingAfter(installer.size() / 2));
        CAutoUpdateDialog dialog(m_server->url("/setup"), m_target);
        dialog.open();
        QTRY_COMPARE(dialog.progressBar()->value(), 50);
        {
            // Scoped so its timer stops before the download resumes, leaving later boxes
            // unanswered by it.
            MessageBoxScript script({QMessageBox::No});
            QTest::keyClick(&dialog, Qt::Key_Escape); // Escape is Cancel too
            QCOMPARE(script.seen.size(), 1);
        }
        // No keeps the dialog open, and the held download completes once released.
        QVERIFY(dialog.isVisible());
        m_server->release();
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(sb::test::readFile(m_target), installer);
    }

    void failedDownloadClosesQuietly() {
        // Served without a length; the test expects this download to end as a failure.
        m_server->route("/setup", HttpRoute(sb::test::standInInstaller(m_marker, 5000)).withLength(false));
        MessageBoxScript script({});
        CAutoUpdateDialog dialog(m_server->url("/setup"), m_target);
        // exec returns only when the dialog closes itself; the script would answer any box, and
        // its empty list proves none appeared.
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(script.seen.isEmpty());
        QVERIFY(!fs::exists(m_target));
    }

    void offerUpdate_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("goodSignature");
        QTest::addColumn<bool>("started");
        QTest::newRow("signed installer is started") << true << true << true;
        QTest::newRow("badly signed installer is deleted") << true << false << false;
        QTest::newRow("no keeps the current version") << false << true << false;
    }

    void offerUpdate() {
        QFETCH(bool, yes);
        QFETCH(bool, goodSignature);
        QFETCH(bool, started);
        serveSignedUpdate(goodSignature);
        sb::update::VersionCheck check(m_server->url("/version.txt"));
        QVERIFY(check.check());
        MessageBoxScript script({yes ? QMessageBox::Yes : QMessageBox::No});
        // offer_update returns true only in the row where the well-signed installer was accepted
        // and started.
        QCOMPARE(sb::gui::offer_update(check, nullptr), started);

        QStringList expected{QStringLiteral("Update: There is a new version 1.3 available, do you want to download "
                                            "and install it?")};
        // A tampered signature adds an error box after the question, and the installer is not
        // started.
        if (yes && !goodSignature)
            expected << QStringLiteral("Error: ") + UpdateTexts::kNotVerified;
        QCOMPARE(script.seen, expected);
        // No stops after the version request; Yes adds the installer download, making two.
        QCOMPARE(m_server->requests().size(), yes ? 2u : 1u);
        if (started) {
            // Polled because the installer runs apart from this call and may write its marker
            // later.
            QTRY_VERIFY(fs::exists(m_marker));
        } else {
            // The installer is started only from m_target, after its check: with nothing there, nothing can start
            // later.
            QVERIFY(!fs::exists(m_target));
            QVERIFY(!fs::exists(m_marker));
        }
    }

    void withoutAddressTheCommandSaysChecksAreNotSetUpAndStartUpGoesOn() {
        // An empty update address counts as "not set up".
        QVERIFY(sb::writeProfileString("Settings", "UpdateInfoUrl", ""));
        {
            MessageBoxScript script({});
            // Start-up returns false here and shows no box, so start-up carries on silently.
            QVERIFY(!sb::gui::startupUpdate());
            // A message box runs inside the call: had one opened, the script would have answered it by now.
            QVERIFY(script.seen.isEmpty());
            QVERIFY(!sb::test::windowShown<QMessageBox>());
        }
        QWidget frame;
        {
            MessageBoxScript script({QMessageBox::Ok});
            sb::gui::checkUpdateCommand(&frame);
            QCOMPARE(script.seen, QStringList{QStringLiteral("Information: ") + UpdateTexts::kNotSetUp});
        }
        // With an address, a check that finds nothing newer (here: nothing at all) says so as before.
        QVERIFY(sb::writeProfileString("Settings", "UpdateInfoUrl", m_server->url("/nothing-here.txt")));
        MessageBoxScript script({QMessageBox::Ok});
        sb::gui::checkUpdateCommand(&frame);
        QCOMPARE(script.seen, QStringList{QStringLiteral("Information: ") + UpdateTexts::kLatest});
    }

    void commandOffersANewerVersion() {
        QVERIFY(sb::writeProfileString("Settings", "UpdateInfoUrl", m_server->url("/version.txt")));
        // The box quotes the version string as served, as the startsWith check shows.
        m_server->route("/version.txt", HttpRoute("version=1.250"));
        QWidget frame;
        MessageBoxScript script({QMessageBox::No});
        sb::gui::checkUpdateCommand(&frame);
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.seen.front().startsWith(QStringLiteral("Update: There is a new version 1.250 available")));
    }

    void startUpEndsOnlyWhenAnInstallerWasStarted() {
        serveSignedUpdate(true);
        {
            // Scoped so the second run below is answered only by its own script.
            MessageBoxScript script({QMessageBox::No});
            // Declining the update returns true, letting start-up go on.
            QVERIFY(CStowboxApp::startupUpdateCheck());
            QCOMPARE(script.seen.size(), 1);
        }
        MessageBoxScript script({QMessageBox::Yes});
        // Accepting starts the installer, and the check returns false so start-up ends.
        QVERIFY(!CStowboxApp::startupUpdateCheck());
        QTRY_VERIFY(fs::exists(m_marker));
    }

    void checkUpdateCommandLeavesTheWindowOpen() {
        serveSignedUpdate(true);
        CMainFrame frame;
        frame.show();
        MessageBoxScript script({QMessageBox::Yes});
        // The command is triggered through the main window's action, as the menu would.
        frame.command(ID_FILE_CHECKUPDATE)->trigger();
        QTRY_VERIFY(fs::exists(m_marker));
        QCOMPARE(script.seen.size(), 1);
        // Unlike start-up, the command leaves the window open after the installer starts.
        QVERIFY(frame.isVisible());
    }

private:
    // Update information offering 1.3 and a stand-in installer, signed well or not, with the settings that
    // point at them.
    void serveSignedUpdate(bool goodSignature) {
        // A fresh key per call; signing the installer plus "tampered" gives a signature that
        // cannot match the bytes served at /setup.
        const sb::test::SigningKey key;
        const std::string installer = sb::test::standInInstaller(m_marker, 30000);
        const std::string signature = key.sign(goodSignature ? installer : installer + "tampered");
        // The version file offers 1.3 and carries the base64 signature on an "ed25519=" line.
        m_server->route("/version.txt", HttpRoute("version=1.3\ned25519=" + signature + "\n"));
        m_server->route("/setup", HttpRoute(installer));
        QVERIFY(sb::writeProfileString("Settings", "UpdateInfoUrl", m_server->url("/version.txt")));
        QVERIFY(sb::writeProfileString("Settings", "InstallerUrl", m_server->url("/setup")));
        // The administrator's key file (root-owned, as the tests run as root) names the key.
        const fs::path keyFile = m_sandbox->root() / "update-key";
        // The public key is written as one base64 line, and its path is then exported in
        // STOWBOX_UPDATE_KEY_FILE for the update check to read.
        sb::test::writeFile(keyFile, key.publicBase64() + "\n");
        ::setenv("STOWBOX_UPDATE_KEY_FILE", keyFile.c_str(), 1);
    }

    std::unique_ptr<sb::test::WindowHome> m_sandbox;
    // Reset in cleanup before the sandbox, so the server stops before the temporary home is
    // removed.
    std::unique_ptr<sb::test::HttpTestServer> m_server;
    fs::path m_target;
    fs::path m_marker;
};

QTEST_MAIN(TestUpdateDialog)
#include "test_update_dialog.moc"
