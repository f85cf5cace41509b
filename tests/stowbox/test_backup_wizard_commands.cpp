// The main window's Backup, Profiles, Custom Items and Scheduler commands opening the real windows, and the
// start-up options that run them.
#include "stowbox/commands.h"
#include "stowbox/dialog_test_support.h"
#include "stowbox/dialogs/custom_items_dialog.h"
#include "stowbox/dialogs/profile_dialogs.h"
#include "stowbox/main_frame.h"
#include "stowbox/scheduler/scheduler_sheet.h"
#include "stowbox/startup_action.h"
#include "stowbox/wizard/backup_wizard.h"

#include <QAction>
#include <QTest>

using namespace sb;
using namespace sb::gui;
using sb::test::ModalWatcher;
using sb::test::WindowHome;

class TestBackupWizardCommands : public QObject {
    Q_OBJECT

private:
    // Collects the names of the profiles the frame shows, in the frame's order, so they can be
    // checked for membership and compared as a whole list with what the wizard offers.
    static QStringList shownNames(const CMainFrame& frame) {
        QStringList names;
        for (const NumberedProfile& p : frame.shownProfiles())
            names << QString::fromStdString(p.profile->name);
        return names;
    }

private slots:
    // The steps depend on their order: Profiles disables Alpha first, so the later Backup step
    // checks the wizard against a shown list that no longer holds Alpha.
    void commandsOpenTheirWindows() {
        WindowHome box;
        box.script("10_profiles.lua", R"(
            profile_add("Alpha", "", "")
            profile_add("Beta", "", "")
        )");
        // The frame runs the user's scripts folder.
        CMainFrame frame;
        frame.show();
        // Shipped profiles may be shown beside the sandbox's own.
        QTRY_VERIFY(shownNames(frame).contains("Alpha") && shownNames(frame).contains("Beta"));
        // Commands are triggered only once the frame reports that no scan is running.
        QTRY_VERIFY(!frame.scanRunning());

        // The watcher hands each modal dialog to whichever onDialog handler is set at that moment,
        // so each command below installs its handler before it triggers.
        ModalWatcher watcher;
        // Profiles: OK saves the choice and the page is reloaded with it.
        watcher.onDialog = [](QDialog* d) {
            auto* dialog = qobject_cast<CCustomBackupDialog*>(d);
            QVERIFY(dialog);
            // Column 1 holds the profile name and column 0 its check box, so unchecking the row
            // whose name is exactly Alpha disables that profile.
            for (QTreeWidgetItem* row : dialog->list()->findItems("Alpha", Qt::MatchExactly, 1))
                row->setCheckState(0, Qt::Unchecked);
            dialog->accept();
        };
        frame.command(ID_FILE_BACKUPCUSTOM)->trigger();
        QTRY_VERIFY(!shownNames(frame).contains("Alpha") && shownNames(frame).contains("Beta"));

        // Backup: the wizard lists the enabled profiles; a second Backup while it runs is refused.
        QStringList listed;
        // The handler runs while the wizard is open and modal, so the nested Backup trigger meets
        // a running backup; its refusal is the one message the watcher records.
        watcher.onDialog = [&](QDialog* d) {
            auto* wizard = qobject_cast<CBackupWizard*>(d);
            QVERIFY(wizard);
            QVERIFY(frame.backupRunning());
            for (int i = 0; i < wizard->sourcePage()->list()->topLevelItemCount(); ++i)
                listed << wizard->sourcePage()->list()->topLevelItem(i)->text(1);
            frame.command(ID_FILE_BACKUP)->trigger();
            wizard->reject();
        };
        frame.command(ID_FILE_BACKUP)->trigger();
        // Order matters here: the wizard must list the enabled profiles in the same order the
        // frame shows them, shipped ones included.
        QCOMPARE(listed, shownNames(frame));
        QCOMPARE(watcher.texts(), QStringList{wizard_text::kBackupAlreadyRunning});
        QVERIFY(!frame.backupRunning());
        // After the wizard is rejected, the launcher progress reads -1 and no backup is marked
        // running.
        QCOMPARE(frame.launcherProgress().progress(), -1);

        bool opened = false;
        // Each of these handlers only records whether the dialog is of the expected type; the
        // command passes only if that dialog appeared.
        watcher.onDialog = [&opened](QDialog* d) { opened = qobject_cast<CCustomItemsDialog*>(d) != nullptr; };
        frame.command(ID_FILE_CUSTOM)->trigger();
        QVERIFY(opened);
        opened = false;
        watcher.onDialog = [&opened](QDialog* d) { opened = qobject_cast<CSchedulerSheet*>(d) != nullptr; };
        frame.command(ID_FILE_SCHEDULER)->trigger();
        QVERIFY(opened);
        frame.close();
    }

    // A command of 0 means no start-up command. Element 0 is always the program name and is never
    // read as an option, and an unknown option is skipped so a later known one still counts.
    void startupOptionsNameTheirCommands_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("command");
        QTest::newRow("none") << QStringList{"stowbox"} << 0;
        QTest::newRow("backup") << QStringList{"stowbox", "--backup"} << int(ID_FILE_BACKUP);
        QTest::newRow("scheduler") << QStringList{"stowbox", "--scheduler"} << int(ID_FILE_SCHEDULER);
        QTest::newRow("profiles") << QStringList{"stowbox", "--profiles"} << int(ID_FILE_BACKUPCUSTOM);
        QTest::newRow("custom") << QStringList{"stowbox", "--custom"} << int(ID_FILE_CUSTOM);
        QTest::newRow("settings") << QStringList{"stowbox", "--settings"} << int(ID_FILE_SETTINGS);
        // Here "--backup" sits in the program name's place, so it is not parsed and the result is
        // 0.
        QTest::newRow("program name is not an option") << QStringList{"--backup"} << 0;
        QTest::newRow("unknown, then one") << QStringList{"stowbox", "-x", "--custom"} << int(ID_FILE_CUSTOM);
    }
    void startupOptionsNameTheirCommands() {
        QFETCH(QStringList, arguments);
        QFETCH(int, command);
        QCOMPARE(startupCommand(arguments), command);
    }
};

QTEST_MAIN(TestBackupWizardCommands)
#include "test_backup_wizard_commands.moc"
