// The Settings sheet and the association-failed dialog, driven as a user would, in a temporary home; and the
// start-up association check that uses the same dialog.
#include "platform/file_association.h"
#include "platform/settings.h"
#include "stowbox/app_settings.h"
#include "stowbox/settings/association_failed_dialog.h"
#include "stowbox/settings/settings_sheet.h"
#include "stowbox/stowbox_app.h"
#include "support/window_test_support.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

namespace fs = std::filesystem;
using sb::app::Setting;
using sb::test::whenModal;

namespace {

// Reads a stored switch from the "Settings" section, passing -1 as the default, so the tests below
// read -1 as "never written" and 0 or 1 as a value the sheet or dialog stored.
int stored(const char* entry) {
    return sb::getProfileInt("Settings", entry, -1);
}

// Makes associating fail for a real reason: the applications folder's name is taken by a file.
void blockAssociation(const sb::test::WindowHome& sandbox) {
    // The file sits where the association data would be written under the sandbox's data folder,
    // so associating fails there, and the failure dialog names this path.
    sb::test::writeFile(sandbox.data() / "applications", "in the way");
}

// Answers the association-failed dialog, optionally ticking "Do not prompt me again"; records what it showed.
std::shared_ptr<bool> answerFailedDialog(bool doNotPrompt, QString* title = nullptr, QString* resolve = nullptr) {
    // The answer is armed before the triggering call because the dialog is modal: the call blocks
    // in the dialog's own event loop, where whenModal's 20 ms timer finds it and runs this
    // callback.
    return whenModal([=](QWidget* modal) {
        auto* dialog = qobject_cast<CAssociateFailedDialog*>(modal);
        QVERIFY(dialog);
        if (title)
            *title = dialog->windowTitle();
        if (resolve)
            *resolve = dialog->findChild<QLabel*>("resolve")->text();
        // Ticking or clearing the box before OK is what decides the DoNotShowAssFailed value that
        // the tests then read back.
        dialog->setDoNotPromptAgain(doNotPrompt);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
}

} // namespace

class SettingsSheetTest : public QObject {
    Q_OBJECT

private slots:
    // Each test gets a fresh temporary home, so a setting or association written by one test is
    // gone before the next begins.
    void init() { m_sandbox = std::make_unique<sb::test::WindowHome>(); }
    void cleanup() { m_sandbox.reset(); }

    void pagesShowTheStoredSwitches() {
        // Written before the sheet is built, because the sheet reads the stored values when it is
        // constructed; the other two switches stay absent so their defaults show.
        QVERIFY(sb::app::writeSetting(Setting::CheckUpdates, 0));
        CSettingsSheet sheet;
        QCOMPARE(sheet.windowTitle(), QString("Settings"));
        QCOMPARE(sheet.pages()->count(), 2);
        QCOMPARE(sheet.pages()->tabText(0), QString("General"));
        QCOMPARE(sheet.pages()->tabText(1), QString("File type"));
        // There is no Apply button: only OK writes the switches back, as the next test checks.
        QVERIFY(!sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply));
        QCOMPARE(sheet.generalPage()->checkUpdates()->text(), QString("Check updates when program starts up"));
        QCOMPARE(sheet.generalPage()->ignoreDesktopIni()->text(), QString("Do not backup desktop.ini"));
        QCOMPARE(sheet.fileTypePage()->associateAtStartup()->text(),
                 QString("Associate *.bk file to Coffer Viewer when program starts up"));
        QCOMPARE(sheet.fileTypePage()->associateNow()->text(), QString("&Associate Now"));
        QVERIFY(!sheet.generalPage()->checkUpdates()->isChecked());
        QVERIFY(sheet.generalPage()->ignoreDesktopIni()->isChecked()); // absent: default on
        QVERIFY(sheet.fileTypePage()->associateAtStartup()->isChecked());
    }

    void onlyOkWritesTheSwitchesBack_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void onlyOkWritesTheSwitchesBack() {
        QFETCH(bool, ok);
        CSettingsSheet sheet;
        sheet.generalPage()->checkUpdates()->setChecked(false);
        sheet.generalPage()->ignoreDesktopIni()->setChecked(false);
        sheet.fileTypePage()->associateAtStartup()->setChecked(false);
        sheet.findChild<QDialogButtonBox*>()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        // After Cancel nothing is written, so each entry still reads the -1 default; after OK each
        // cleared box reads 0.
        QCOMPARE(stored("CheckUpdates"), ok ? 0 : -1);
        QCOMPARE(stored("IgnoreDesktopIni"), ok ? 0 : -1);
        QCOMPARE(stored("Associate"), ok ? 0 : -1);
        // Later readers see the new values at once.
        QCOMPARE(sb::app::isOn(Setting::IgnoreDesktopIni), !ok);
    }

    void associateNowWritesTheAssociationAndGreysOut() {
        CSettingsSheet sheet;
        QPushButton* now = sheet.fileTypePage()->associateNow();
        QVERIFY(now->isEnabled());
        now->click();
        // The association is checked in the sandbox, so this click wrote it under the temporary
        // home.
        QVERIFY(sb::is_associated(sb::makeFileAssociation()));
        QVERIFY(!now->isEnabled());
        // Already in place: the next sheet starts with the button disabled.
        CSettingsSheet again;
        QVERIFY(!again.fileTypePage()->associateNow()->isEnabled());
    }

    // blockAssociation makes the click fail; the test covers both the dialog's content and how its
    // "Do not prompt me again" box silences later failures.
    void aFailingAssociateNowExplainsAndCanBeSilenced() {
        blockAssociation(*m_sandbox);
        CSettingsSheet sheet;
        QPushButton* now = sheet.fileTypePage()->associateNow();
        QString title;
        QString resolve;
        // Ticks the box and captures the title and the "resolve" label's text while the dialog is
        // open.
        auto seen = answerFailedDialog(true, &title, &resolve);
        now->click();
        QVERIFY(*seen);
        QCOMPARE(title, QString("Associate file type failed!"));
        QVERIFY2(resolve.contains(QString::fromStdString((m_sandbox->data() / "applications").string())),
                 qPrintable(resolve));
        // A failed attempt leaves the button enabled, so the user can try again.
        QVERIFY(now->isEnabled());
        QCOMPARE(stored("DoNotShowAssFailed"), 1);

        // Silenced: a second failure shows nothing.
        sb::test::ModalCloser closer;
        now->click();
        // The closer counting zero closed dialogs shows that the second failed click opened no
        // dialog at all.
        QCOMPARE(closer.closed(), 0);
        QVERIFY(now->isEnabled());
    }

    void theFailedDialogStoresAnUncheckedBoxToo() {
        QVERIFY(sb::app::writeSetting(Setting::DoNotShowAssFailed, 0));
        auto seen = answerFailedDialog(false);
        // The dialog is shown directly with no parent and an empty text, without the sheet or
        // start-up.
        show_association_failed(nullptr, QString());
        QVERIFY(*seen);
        QCOMPARE(stored("DoNotShowAssFailed"), 0);
    }

    void startUpRepairsAMissingAssociation() {
        // A fresh home has no association, so the start-up check writes it.
        CStowboxApp::checkAssociation();
        QVERIFY(sb::is_associated(sb::makeFileAssociation()));
    }

    void startUpLeavesAnAssociationInPlaceAlone() {
        QVERIFY(sb::associate(sb::makeFileAssociation()));
        const auto written = fs::last_write_time(sb::mimeAppsListPath());
        // Backdating the file by an hour makes any rewrite visible: a rewrite would move the time
        // to now, so an unchanged backdated time proves the start-up check left the file alone.
        fs::last_write_time(sb::mimeAppsListPath(), written - std::chrono::hours(1));
        CStowboxApp::checkAssociation();
        QCOMPARE(fs::last_write_time(sb::mimeAppsListPath()), written - std::chrono::hours(1));
    }

    void startUpFailureShowsTheDialogUnlessSilenced_data() {
        QTest::addColumn<int>("doNotShow");
        QTest::newRow("shown") << 0;
        QTest::newRow("silenced") << 1;
    }
    void startUpFailureShowsTheDialogUnlessSilenced() {
        QFETCH(int, doNotShow);
        blockAssociation(*m_sandbox);
        QVERIFY(sb::app::writeSetting(Setting::DoNotShowAssFailed, doNotShow));
        sb::test::ModalCloser closer;
        CStowboxApp::checkAssociation();
        // With 0 stored, one dialog opens and is closed; with 1 stored, the failure shows nothing.
        QCOMPARE(closer.closed(), doNotShow == 0 ? 1 : 0);
    }

private:
    std::unique_ptr<sb::test::WindowHome> m_sandbox;
};

QTEST_MAIN(SettingsSheetTest)
#include "test_settings_sheet.moc"
