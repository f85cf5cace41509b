// The backup wizard driven as a user drives it: real profile scripts, a real registry folder, a real archive.
#include "stowbox/wizard/backup_wizard.h"

#include "backup/auto_file_name.h"
#include "backup/custom_items.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "stowbox/app_settings.h"
#include "stowbox/dialog_test_support.h"
#include "stowbox/dialogs/dialog_support.h"
#include "support/archive_query.h"
#include "support/rclone_server.h"
#include "support/run_process.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <fstream>
#include <random>

using namespace sb;
using namespace sb::gui;
using sb::test::ModalWatcher;
using sb::test::WindowHome;

// Receives the folder the Finished page opens instead of a file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Registered by name ("open") as the handler for file URLs, so it must stay a slot taking a
    // const QUrl&.
    void open(const QUrl& url) { urls << url; }
};

// Each test builds its own WindowHome, fills a ProfileCatalogue by running a profile script in it,
// and drives a CBackupWizard page by page the way a user would, checking the archive it leaves
// with SQL queries.
class TestBackupWizard : public QObject {
    Q_OBJECT

private:
    // Matches rows by the name in column 1 and clears the check box in column 0; every row with
    // that name is unchecked, and a name with no row changes nothing.
    static void uncheck(QTreeWidget* list, const QString& name) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(1) == name)
                list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        }
    }
    // Keeps only the text of each log line, dropping its mark.
    static QStringList logTexts(CBackupPage_InProgress* page) {
        QStringList texts;
        for (const LogLine& line : page->logLines())
            texts << QString::fromStdString(line.text);
        return texts;
    }
    // The fixed seed 7 gives the same bytes on every run; each byte is the low byte of one 32-bit
    // draw. Parent folders are made first.
    static void writeRandom(const std::filesystem::path& path, std::size_t bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::mt19937 random(7);
        std::string data(bytes, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        std::ofstream(path, std::ios::binary) << data;
    }
    // On a commit page QWizard shows the Commit button in place of Next, so that button is the one
    // clicked.
    static void pressNext(QWizard& wizard) {
        QAbstractButton* next = wizard.currentPage()->isCommitPage() ? wizard.button(QWizard::CommitButton)
                                                                     : wizard.button(QWizard::NextButton);
        QVERIFY(next->isVisible() && next->isEnabled());
        next->click();
    }
    // A profile of one file of random (so incompressible) bytes: its archive is about that size.
    static void randomProfile(WindowHome& box, ProfileCatalogue& catalogue, std::size_t bytes) {
        writeRandom(box.home() / "data/random.bin", bytes);
        // profile_add returns the id that path_add takes; the path reaches the file just written
        // through %USERPROFILE%.
        box.runScript(catalogue, R"(path_add(profile_add("Data", "", ""), "%USERPROFILE%/data/random.bin"))");
    }
    // From page 1 to page 3: a new archive at path, copied to copyTo (as typed over what the setting gave).
    static void startBackup(CBackupWizard& wizard, const std::string& path, const QString& copyTo) {
        wizard.show();
        // Custom items are switched off, so the archive holds only the profile's one file.
        wizard.sourcePage()->customItems()->setChecked(false);
        pressNext(wizard);
        wizard.outputPage()->outputEdit()->setText(QString::fromStdString(path));
        // Set after the output path, so it replaces whatever the saved copy-to setting put in the
        // field.
        wizard.outputPage()->copyToEdit()->setText(copyTo);
        // Leaves page 2 and so starts the job on page 3.
        pressNext(wizard);
    }

private slots:
    void runsFromFirstPageToLastAndWritesTheChosenProfiles() {
        WindowHome box;
        // The sizes give the expected total: docs/a.txt is 3000 bytes and custom.txt 6;
        // notes/n.txt (5 bytes) is excluded later by unchecking Notes.
        test::writeFile(box.home() / "docs/a.txt", std::string(3000, 'a'));
        test::writeFile(box.home() / "notes/n.txt", "notes");
        test::writeFile(box.home() / "custom.txt", "custom");
        {
            // The key lives only inside this block, so it is closed before the wizard reads the
            // registry. The archive is later expected to list both Software\Demo and its Sub key,
            // while the profile names only the first.
            RegKey key;
            QCOMPARE(regCreateKey(HKEY_CURRENT_USER, "Software\\Demo\\Sub", key.put()), ERROR_SUCCESS);
            regSetDword(key.get(), "Level", 3);
        }
        // Saved before the wizard is built; with custom items left on, custom.txt enters the
        // archive under the name "Custom items".
        CustomItems custom;
        custom.paths = {box.home().string() + "/custom.txt"};
        QVERIFY(custom.save());
        ProfileCatalogue catalogue;
        box.runScript(catalogue, R"(
            local docs = profile_add("Docs", "Documents", "docs.svg")
            path_add(docs, "%USERPROFILE%/docs")
            local notes = profile_add("Notes", "Notes", "notes.svg")
            path_add(notes, "%USERPROFILE%/notes")
            local reg = profile_add("Settings", "Registry", "reg.svg")
            reg_add(reg, 1, "Software\\Demo")
        )");

        BackupRequest request = initialBackupRequest();
        QList<int> launcher;
        // The callback receives each progress value the wizard reports; launcher keeps them in
        // order so the last can be checked.
        CBackupWizard wizard(request, catalogue, [&launcher](int p) { launcher << p; });
        wizard.show();
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Backup - Select source"));
        QCOMPARE(wizard.sourcePage()->heading()->font().pixelSize(), 24);
        QCOMPARE(wizard.sourcePage()->list()->topLevelItemCount(), 3);
        QVERIFY(!wizard.button(QWizard::BackButton)->isVisible());
        test::savePicture(&wizard, QStringLiteral("wizard_page1.png"));
        // Leaves Docs and Settings checked, so three items are stored: two profiles and the custom
        // items.
        uncheck(wizard.sourcePage()->list(), QStringLiteral("Notes"));
        pressNext(wizard);

        // Page 2: the automatic name, made as the prefix is typed.
        CBackupPage_SelectOutput* output = wizard.outputPage();
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Backup - Select output archive filename"));
        QVERIFY(wizard.button(QWizard::BackButton)->isEnabled());
        // The prefix field stays disabled until automatic naming is chosen.
        QVERIFY(!output->prefixEdit()->isEnabled());
        output->generate()->click();
        QVERIFY(output->prefixEdit()->isEnabled());
        // The folder is set before the prefix is typed, so each name generated while typing starts
        // with it.
        output->folderEdit()->setText(QString::fromStdString(box.root().string()));
        // keyClicks types one key at a time, so the name is remade after each key; only its start
        // (folder, prefix, underscore) and its .bk ending are checked.
        QTest::keyClicks(output->prefixEdit(), QStringLiteral("Docs"));
        const QString name = output->outputEdit()->text();
        QVERIFY2(name.startsWith(QString::fromStdString(box.root().string() + "/Docs_")) && name.endsWith(".bk"),
                 qPrintable(name));
        test::savePicture(&wizard, QStringLiteral("wizard_page2.png"));
        // Leaving page 2 stores the automatic-name choices; the four fields below are read back
        // from settings.
        pressNext(wizard);
        const AutoFileNameSettings saved = AutoFileNameSettings::load_settings();
        QVERIFY(saved.generate && saved.prefix_before);
        QCOMPARE(saved.prefix, std::string("Docs"));
        QCOMPARE(saved.folder, box.root().string());

        // Page 3: the job, with no way back or forward until it ends.
        CBackupPage_InProgress* progress = wizard.progressPage();
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Backup - In progress"));
        QVERIFY(!wizard.button(QWizard::BackButton)->isEnabled());
        // Page 3 offers no way on until the job finishes; up to 60 seconds are allowed.
        QTRY_VERIFY_WITH_TIMEOUT(progress->isComplete(), 60000);
        QVERIFY(wizard.button(QWizard::CommitButton)->isEnabled());
        QVERIFY(progress->saveLogButton()->isEnabled());
        QCOMPARE(progress->progressBar()->value(), 100);
        // 3,006 is 3000 (a.txt) plus 6 (custom.txt); the registry values add nothing to the byte
        // count, and the number is shown with a thousands comma.
        QCOMPARE(progress->statusText()->text(),
                 QStringLiteral("3,006 bytes processed / 3,006 bytes total, 100% completed ..."));
        QCOMPARE(launcher.last(), 100);
        QCOMPARE(logTexts(progress), (QStringList{"Backup process is running ...", "Create archive", "Scanning ...",
                                                  "Scanning custom items ...", "Total 3,006 bytes",
                                                  "Backing up registry items ...", "Backing up files ...", "Done."}));
        // The visible log list holds the same eight lines.
        QCOMPARE(progress->logList()->lineCount(), 8);
        const QString logPath = QString::fromStdString(box.str("backup.log"));
        // The saved log puts a colon before each text and ends lines with CR LF; since no line is
        // an error, no "[err]" marker appears.
        QVERIFY(progress->saveLogTo(logPath));
        const std::string saved_log = test::readFile(logPath.toStdString());
        QVERIFY(saved_log.find(":Backup process is running ...\r\n") != std::string::npos);
        QVERIFY(saved_log.find("[err]") == std::string::npos);
        test::savePicture(&wizard, QStringLiteral("wizard_page3.png"));
        // Page 3 is the commit page, so this presses its Commit button.
        pressNext(wizard);

        // Page 4: no warning, Finish only, and the archive's folder opened.
        CBackupPage_Finished* finished = wizard.finishedPage();
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Backup - Finished"));
        QVERIFY(finished->warningText()->isHidden());
        QCOMPARE(finished->outcomeText()->text(), QString::fromUtf8(wizard_text::kCreated));
        // Two files: a.txt and custom.txt.
        QCOMPARE(finished->summaryText()->text(), QStringLiteral("2 files stored, 0 failed."));
        QVERIFY(finished->openFolder()->isChecked());
        QVERIFY(!wizard.button(QWizard::CancelButton)->isEnabled());
        QVERIFY(!wizard.button(QWizard::BackButton)->isEnabled());
        test::savePicture(&wizard, QStringLiteral("wizard_page4.png"));
        // While the catcher is the handler for file URLs, Finish records the folder instead of
        // opening a file manager; the handler is removed at once so nothing later in the process
        // reaches the catcher.
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        wizard.button(QWizard::FinishButton)->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        // Exactly one URL is opened: the folder holding the archive.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(box.root().string()))});

        const std::string archive = name.toStdString();
        // Notes is absent, and the profiles come in catalogue order, followed by the custom items.
        QCOMPARE(test::query(archive, "select name from apps order by id"),
                 (std::vector<std::string>{"Docs", "Settings", "Custom items"}));
        QCOMPARE(
            test::query(archive, "select a.name, f.size from files f join apps a on a.id = f.app_id order by f.id"),
            (std::vector<std::string>{"Docs|3000", "Custom items|6"}));
        QCOMPARE(test::query(archive, "select path_name from regs order by id"),
                 (std::vector<std::string>{"Software\\Demo", "Software\\Demo\\Sub"}));
    }

    // The Empty profile has no paths, and the archive is asked for inside two folders that do not
    // exist.
    void finishedPageWarnsWhenTheArchiveCannotBeCreated() {
        WindowHome box;
        ProfileCatalogue catalogue;
        box.runScript(catalogue, R"(profile_add("Empty", "", ""))");
        BackupRequest request = initialBackupRequest();
        QList<int> launcher;
        CBackupWizard wizard(request, catalogue, [&launcher](int p) { launcher << p; });
        wizard.show();
        pressNext(wizard);
        wizard.outputPage()->outputEdit()->setText(QString::fromStdString(box.str("missing/folder/a.bk")));
        pressNext(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(wizard.progressPage()->isComplete(), 30000);
        QVERIFY(logTexts(wizard.progressPage()).contains(QString::fromUtf8(kCreateFailedLine)));
        // Nothing was written, and the page says so instead of a full bar at "100% completed".
        CBackupPage_InProgress* progress = wizard.progressPage();
        // The bar stays at 0, and the status text names the archive's missing parent folder rather
        // than reporting completion.
        QCOMPARE(progress->progressBar()->value(), 0);
        QCOMPARE(progress->statusText()->text(),
                 QStringLiteral("Nothing was saved: the archive could not be created (the folder \"") +
                     QString::fromStdString(box.str("missing/folder")) + QStringLiteral("\" does not exist)."));
        // The launcher either never heard anything or never heard 100.
        QVERIFY(launcher.isEmpty() || launcher.last() != 100);
        pressNext(wizard);
        CBackupPage_Finished* finished = wizard.finishedPage();
        QVERIFY(!finished->warningText()->isHidden());
        QCOMPARE(finished->warningText()->text(), QString::fromUtf8(wizard_text::kWarning));
        QCOMPARE(finished->outcomeText()->text(), QString::fromUtf8(wizard_text::kNothingSaved));
        // The summary repeats the progress page's final status text word for word.
        QCOMPARE(finished->summaryText()->text(), progress->statusText()->text());
        // The folder is not there: Finish opens nothing.
        QVERIFY(!finished->openFolder()->isEnabled());
        QVERIFY(!finished->openFolder()->isChecked());
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        wizard.button(QWizard::FinishButton)->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QVERIFY(catcher.urls.isEmpty());
    }

    // Each row gives the page to stop on, a setup keyword for that page, and the error text
    // expected. On page 2 an empty setup leaves the output path empty; generating with an empty
    // prefix also leaves it empty, so it gets the same message; the two copy rows are a plain
    // local folder and text starting with "--".
    void pagesRefuseMissingInput_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing chosen") << 1 << "none" << wizard_text::kNothingSelected;
        QTest::newRow("no output file") << 2 << "" << wizard_text::kNoOutputFile;
        QTest::newRow("generate with empty prefix") << 2 << "generate" << wizard_text::kNoOutputFile;
        QTest::newRow("no archive to update") << 2 << "incremental" << wizard_text::kNoIncrementalArchive;
        QTest::newRow("copy to a local folder") << 2 << "copy:/backups/offsite" << wizard_text::kBadCopyTo;
        QTest::newRow("copy to an option") << 2 << "copy:--config=/x:y" << wizard_text::kBadCopyTo;
    }
    void pagesRefuseMissingInput() {
        QFETCH(int, page);
        QFETCH(QString, setup);
        QFETCH(QString, message);
        WindowHome box;
        ProfileCatalogue catalogue;
        // Two profiles so Select None has something to clear.
        box.runScript(catalogue, R"(profile_add("One", "", "") profile_add("Two", "", ""))");
        BackupRequest request = initialBackupRequest();
        // This form of the constructor takes no progress callback.
        CBackupWizard wizard(request, catalogue);
        wizard.show();
        if (page == 2) {
            pressNext(wizard);
            CBackupPage_SelectOutput* output = wizard.outputPage();
            if (setup == "generate") {
                output->generate()->click();
                output->folderEdit()->setText(QString::fromStdString(box.root().string()));
                output->generateNow()->click();
                QVERIFY(output->outputEdit()->text().isEmpty());
            } else if (setup == "incremental") {
                // The output path is filled first to show that once an incremental backup is
                // chosen, it no longer counts.
                output->outputEdit()->setText(QStringLiteral("/tmp/ignored.bk"));
                output->incrementalBackup()->click();
                QVERIFY(!output->outputEdit()->isEnabled() && !output->generate()->isEnabled());
            } else if (setup.startsWith("copy:")) {
                output->outputEdit()->setText(QString::fromStdString(box.str("a.bk")));
                output->copyToEdit()->setText(setup.mid(5));
            }
        } else {
            // The button is found by its text, mnemonic ampersand included; clicking it unchecks
            // every profile, and with custom items off nothing is chosen.
            for (QPushButton* b : wizard.sourcePage()->findChildren<QPushButton*>()) {
                if (b->text() == "&Select None")
                    b->click();
            }
            wizard.sourcePage()->customItems()->setChecked(false);
        }
        // After a refused Next, the wizard must still be on this page.
        const int before = wizard.currentId();
        // Made just before the press, so it records only the message box that press causes and
        // answers it with Ok.
        ModalWatcher watcher;
        pressNext(wizard);
        QTRY_COMPARE(watcher.seen().size(), std::size_t(1));
        QCOMPARE(watcher.seen()[0].caption, QStringLiteral("Error"));
        QCOMPARE(watcher.seen()[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.seen()[0].text, message);
        QCOMPARE(wizard.currentId(), before);
        // A refused page leaves the copy-to setting unwritten, including in the rows where copy-to
        // text was typed.
        QCOMPARE(app::copyToSetting(), std::string());
    }

    void copiesTheArchiveAndItsLogOffsiteShowingRclonesProgress() {
        WindowHome box;
        // Writes an rclone configuration in the home root with one local remote named loc.
        const test::RcloneConfig config(box.root(), "[loc]\ntype = local\n");
        // rclone reads its flags from the environment too: slow enough for several progress lines.
        const test::ScopedEnv slow("RCLONE_BWLIMIT", "1M");
        ProfileCatalogue catalogue;
        randomProfile(box, catalogue, 3 * 1024 * 1024);
        const std::string remote = "loc:" + box.str("remote");
        // Saved before the wizard is built, so page 2 starts with it in the copy-to field.
        QVERIFY(app::writeCopyToSetting(remote));
        BackupRequest request = initialBackupRequest();
        QList<int> launcher;
        CBackupWizard wizard(request, catalogue, [&launcher](int p) { launcher << p; });
        wizard.show();
        pressNext(wizard);
        QCOMPARE(wizard.outputPage()->copyToEdit()->text(), QString::fromStdString(remote));
        // A fixed archive name, so the copy's path and its log's name can be checked exactly.
        const std::string archive = box.str("2013-1-5_9-3-7.bk");
        wizard.outputPage()->outputEdit()->setText(QString::fromStdString(archive));
        CBackupPage_InProgress* progress = wizard.progressPage();
        QStringList copyLines;
        // Connected before the job starts; it keeps the status text at each bar change made while
        // the copy runs, so copyLines holds only copy-stage lines.
        connect(progress->progressBar(), &QProgressBar::valueChanged, this, [&](int) {
            if (progress->copyState() == OffsiteCopyState::Running)
                copyLines << progress->statusText()->text();
        });
        pressNext(wizard);
        QTRY_VERIFY_WITH_TIMEOUT(progress->copyState() == OffsiteCopyState::Running, 60000);
        // The page stays incomplete while the copy runs; it completes only after the copy has
        // finished.
        QVERIFY(!progress->isComplete());
        QTRY_VERIFY_WITH_TIMEOUT(progress->isComplete(), 60000);
        QCOMPARE(progress->copyState(), OffsiteCopyState::Copied);
        QCOMPARE(progress->copiedTo(), remote + "/2013-1-5_9-3-7.bk");

        // rclone's own stats, bytes and percent, shown as they came.
        const QRegularExpression stats(QStringLiteral("^Copying the archive to loc:.* \\.\\.\\. [0-9.]+ [KM]iB / "
                                                      "[0-9.]+ MiB, ([0-9]+)%, "));
        // Counts lines in rclone's own format whose percent lies strictly between 0 and 100, which
        // shows that at least one in-between update was displayed.
        int middle = 0;
        for (const QString& line : copyLines) {
            const auto m = stats.match(line);
            if (m.hasMatch() && m.captured(1).toInt() > 0 && m.captured(1).toInt() < 100)
                ++middle;
        }
        QVERIFY2(middle >= 1, qPrintable(copyLines.join('\n')));
        test::savePicture(&wizard, QStringLiteral("wizard_copied.png"));
        QCOMPARE(progress->progressBar()->value(), 100);
        QCOMPARE(launcher.last(), 100);
        const QStringList lines = logTexts(progress);
        // The copy adds two lines after "Done.": its start and where the archive ended up.
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{"Done.", "Copying the archive to " + QString::fromStdString(remote) + " ...",
                              "Copied to " + QString::fromStdString(remote) + "/2013-1-5_9-3-7.bk."}));

        // The archive byte for byte, and the log up to the copy under the archive's name, as a scheduled run
        // leaves them; the archive stays here too.
        QCOMPARE(test::readFile(box.root() / "remote/2013-1-5_9-3-7.bk"), test::readFile(archive));
        const std::string log = test::readFile(box.root() / "remote/2013-1-5_9-3-7.log");
        QVERIFY2(log.find(":Backup process is running ...\r\n") != std::string::npos, log.c_str());
        QVERIFY2(log.find(":Copying the archive to " + remote + " ...\r\n") != std::string::npos, log.c_str());
        // The remote folder holds exactly the archive and its log, which shares the archive's
        // name.
        QCOMPARE(test::folderNames(box.root() / "remote"),
                 (std::vector<std::string>{"2013-1-5_9-3-7.bk", "2013-1-5_9-3-7.log"}));

        pressNext(wizard);
        CBackupPage_Finished* finished = wizard.finishedPage();
        QVERIFY(finished->warningText()->isHidden());
        QVERIFY(!finished->copyText()->isHidden());
        QCOMPARE(finished->copyText()->text(),
                 "A copy of the archive is at " + QString::fromStdString(remote) + "/2013-1-5_9-3-7.bk.");
        // A successful run leaves the copy-to setting as it was.
        QCOMPARE(app::copyToSetting(), remote);
    }

    // One remote is not defined in the configuration; the other puts a folder under a regular
    // file. Each reason is matched, ignoring case, against the copy error.
    void aFailedCopyIsReportedAndKeepsTheArchive_data() {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown remote") << "nowhere:stowbox"
                                        << "didn't find section in config file";
        QTest::newRow("remote folder is a file") << "loc:FILE/sub"
                                                 << "not a directory";
    }
    void aFailedCopyIsReportedAndKeepsTheArchive() {
        QFETCH(QString, remote);
        QFETCH(QString, reason);
        WindowHome box;
        const test::RcloneConfig config(box.root(), "[loc]\ntype = local\n");
        // One retry at each level, so rclone gives up quickly.
        const test::ScopedEnv retries("RCLONE_RETRIES", "1"), lowLevel("RCLONE_LOW_LEVEL_RETRIES", "1");
        test::writeFile(box.root() / "file", "a file where a folder should be");
        // FILE stands for the path of the file written just above, giving loc:<root>/file/sub.
        remote.replace(QStringLiteral("FILE"), QString::fromStdString(box.str("file")));
        ProfileCatalogue catalogue;
        randomProfile(box, catalogue, 64 * 1024);
        BackupRequest request = initialBackupRequest();
        CBackupWizard wizard(request, catalogue);
        const std::string archive = box.str("kept.bk");
        startBackup(wizard, archive, remote);
        CBackupPage_InProgress* progress = wizard.progressPage();
        QTRY_VERIFY_WITH_TIMEOUT(progress->isComplete(), 60000);
        // The copy failed, but the page still completes, and the last log line is marked as an
        // error.
        QCOMPARE(progress->copyState(), OffsiteCopyState::Failed);
        QVERIFY2(QString::fromStdString(progress->copyError()).contains(reason, Qt::CaseInsensitive),
                 progress->copyError().c_str());
        const LogLine& last = progress->logLines().back();
        QCOMPARE(last.mark, LogMark::Error);
        QCOMPARE(QString::fromStdString(last.text), "Copy failed: " + QString::fromStdString(progress->copyError()) +
                                                        ". The archive is kept at " + QString::fromStdString(archive) +
                                                        ".");
        QVERIFY(progress->saveLogButton()->isEnabled());

        pressNext(wizard);
        CBackupPage_Finished* finished = wizard.finishedPage();
        QVERIFY(!finished->warningText()->isHidden() && !finished->warningIcon()->isHidden());
        // The warning names the remote through the %1 argument; the outcome still reads as
        // created, because the archive itself was made.
        QCOMPARE(finished->warningText()->text(), QString::fromUtf8(wizard_text::kCopyFailedWarning).arg(remote));
        QCOMPARE(finished->outcomeText()->text(), QString::fromUtf8(wizard_text::kCreated));
        QCOMPARE(finished->copyText()->text(), "Copy failed: " + QString::fromStdString(progress->copyError()) + ".");
        test::savePicture(&wizard, QStringLiteral("wizard_copy_failed.png"));
        QVERIFY(finished->openFolder()->isEnabled());
        // 65536 is the 64 * 1024 random bytes, stored whole.
        QCOMPARE(test::query(archive, "select size from files"), std::vector<std::string>{"65536"});
        // The home root holds exactly these names, so the failed copy leaves nothing new beside
        // kept.bk.
        QCOMPARE(test::folderNames(box.root()),
                 (std::vector<std::string>{"file", "home", "kept.bk", "rclone.conf", "registry", "system", "wine"}));
    }

    void cancelDuringTheCopyStopsRcloneAndKeepsTheArchive() {
        WindowHome box;
        const test::RcloneConfig config(box.root(), "[loc]\ntype = local\n");
        // At 100k a 4 MiB copy is still running when Cancel is pressed.
        const test::ScopedEnv slow("RCLONE_BWLIMIT", "100k");
        ProfileCatalogue catalogue;
        randomProfile(box, catalogue, 4 * 1024 * 1024);
        BackupRequest request = initialBackupRequest();
        CBackupWizard wizard(request, catalogue);
        const std::string archive = box.str("big.bk");
        startBackup(wizard, archive, QString::fromStdString("loc:" + box.str("remote")));
        CBackupPage_InProgress* progress = wizard.progressPage();
        QTRY_VERIFY_WITH_TIMEOUT(progress->copyState() == OffsiteCopyState::Running, 60000);
        // Waits until exactly one rclone child process is running, so the cancel lands during the
        // copy itself.
        QTRY_VERIFY_WITH_TIMEOUT(sb::test::childProgramNames().count("rclone") == 1, 60000);

        ModalWatcher watcher;
        // Yes answers the stop-copy confirmation.
        watcher.answer(QMessageBox::Yes);
        QSignalSpy closed(&wizard, &QDialog::rejected);
        wizard.button(QWizard::CancelButton)->click();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 60000);
        // Exactly one confirmation is shown: the one for stopping the copy.
        QCOMPARE(watcher.seen().size(), std::size_t(1));
        QCOMPARE(watcher.seen()[0].text, QString::fromUtf8(wizard_text::kConfirmStopCopy));
        QCOMPARE(progress->copyState(), OffsiteCopyState::Stopped);
        // Once the wizard is closed, no rclone child process is left.
        QVERIFY(sb::test::childProgramNames().count("rclone") == 0);
        QCOMPARE(QString::fromStdString(progress->logLines().back().text),
                 QStringLiteral("Copy to loc:%1 stopped; the archive is kept at %2.")
                     .arg(QString::fromStdString(box.str("remote")), QString::fromStdString(archive)));
        // The archive is whole here; what reached the remote is not all of it.
        QCOMPARE(test::query(archive, "select size from files"), std::vector<std::string>{"4194304"});
        std::error_code ec;
        const auto copied = std::filesystem::file_size(box.root() / "remote/big.bk", ec);
        // On the remote, the archive is either missing (file_size sets ec) or smaller than the
        // original.
        QVERIFY(ec || copied < std::filesystem::file_size(archive));
    }

    void cancelStopsTheJobAndKeepsWhatWasCommitted() {
        WindowHome box;
        test::writeFile(box.home() / "data/1-small.txt", "small");
        // The names sort the small file first; 24 MiB keeps the job busy on the big file while
        // Cancel is pressed.
        writeRandom(box.home() / "data/2-big.bin", 24 * 1024 * 1024);
        ProfileCatalogue catalogue;
        box.runScript(catalogue, R"(
            local id = profile_add("Data", "", "")
            path_add(id, "%USERPROFILE%/data/1-small.txt")
            path_add(id, "%USERPROFILE%/data/2-big.bin")
        )");
        BackupRequest request = initialBackupRequest();
        CBackupWizard wizard(request, catalogue);
        wizard.show();
        wizard.sourcePage()->customItems()->setChecked(false);
        pressNext(wizard);
        const std::string archive = box.str("cancelled.bk");
        wizard.outputPage()->outputEdit()->setText(QString::fromStdString(archive));
        pressNext(wizard);
        CBackupPage_InProgress* progress = wizard.progressPage();
        // Waits for the first progress so Cancel finds the job running.
        QTRY_VERIFY_WITH_TIMEOUT(progress->progressBar()->value() > 0, 60000);
        QVERIFY(progress->running());

        ModalWatcher watcher;
        // No answers the first confirmation: the wizard stays open and no cancel is requested.
        watcher.answer(QMessageBox::No);
        wizard.button(QWizard::CancelButton)->click();
        QTRY_COMPARE(watcher.seen().size(), std::size_t(1));
        QCOMPARE(watcher.seen()[0].caption, QStringLiteral("Confirmation"));
        QCOMPARE(watcher.seen()[0].text, QString::fromUtf8(wizard_text::kConfirmStop));
        QVERIFY(wizard.isVisible() && !progress->cancelRequested());

        QSignalSpy closed(&wizard, &QDialog::rejected);
        // Closing the window goes through the same confirmation, answered Yes this time.
        watcher.answer(QMessageBox::Yes);
        wizard.close();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 60000);
        QCOMPARE(wizard.result(), int(QDialog::Rejected));
        QVERIFY(!wizard.isVisible());
        // Committed: the profile and the small file; the big file was cut short, so it is left out whole.
        QCOMPARE(test::query(archive, "select name from apps"), (std::vector<std::string>{"Data"}));
        const auto files = test::query(archive, "select path_name from files");
        QCOMPARE(files.size(), std::size_t(1));
        QVERIFY(files[0].ends_with("1-small.txt"));
    }

    void readsTheDesktopIniSettingIntoTheRequest() {
        WindowHome box;
        // In a fresh home the request ignores desktop.ini; writing IgnoreDesktopIni=0 to the
        // Settings section reverses that.
        QVERIFY(initialBackupRequest().ignore_desktop_ini);
        QVERIFY(writeProfileInt("Settings", "IgnoreDesktopIni", 0));
        const BackupRequest request = initialBackupRequest();
        QVERIFY(!request.ignore_desktop_ini);
        // Custom items are on and incremental is off by default.
        QVERIFY(request.include_custom_items && !request.incremental);
    }

    void incrementalChoiceLeavesTheNameSettingsAlone() {
        WindowHome box;
        ProfileCatalogue catalogue;
        box.runScript(catalogue, R"(profile_add("One", "", ""))");
        BackupRequest request = initialBackupRequest();
        CBackupWizard wizard(request, catalogue);
        wizard.show();
        pressNext(wizard);
        wizard.outputPage()->generate()->click();
        wizard.outputPage()->prefixEdit()->setText(QStringLiteral("Never"));
        // Chosen after automatic naming was switched on and a prefix typed, so the check below
        // shows that none of it was saved.
        wizard.outputPage()->incrementalBackup()->click();
        wizard.outputPage()->archiveEdit()->setText(QString::fromStdString(box.str("new.bk")));
        // validatePage is called directly; it writes the incremental choice and the archive path
        // into the request.
        QVERIFY(wizard.outputPage()->validatePage());
        QVERIFY(request.incremental);
        QCOMPARE(request.output_path, box.str("new.bk"));
        // The name settings still equal a default-constructed AutoFileNameSettings.
        QCOMPARE(AutoFileNameSettings::load_settings(), AutoFileNameSettings{});
    }
};

QTEST_MAIN(TestBackupWizard)
#include "test_backup_wizard.moc"
