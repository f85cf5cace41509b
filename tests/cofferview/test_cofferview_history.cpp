// The archive browser's history of a folder: the time-stamped archives of real backups in time order, and the
// one chosen loaded into the main window.
#include "backup/auto_file_name.h"
#include "cofferview/fetch_dialog.h"
#include "cofferview/history_dialog.h"
#include "cofferview/main_frame.h"
#include "cofferview_fixture.h"
#include "desktop/themed_icon.h"
#include "support/rclone_server.h"
#include "support/run_process.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QWizard>

#include <fstream>
#include <random>

using namespace sb;
using namespace sb::cofferview;
using sb::test::WindowHome;

namespace {

// Reads every line of the window's log pane in order, so a test can look for a message with
// contains() instead of at a fixed position.
QStringList logTexts(CMainFrame& frame) {
    QStringList lines;
    for (int i = 0; i < frame.logList()->lineCount(); ++i)
        lines << frame.logList()->textAt(i);
    return lines;
}

// The private folders fetches make below TMPDIR.
std::vector<std::string> fetchFolders(const std::filesystem::path& tmp) {
    std::vector<std::string> names;
    // Lists only the entries directly below tmp, not deeper; the tests point TMPDIR at an empty
    // folder of their own, so an empty result means no fetch folder was left behind.
    for (const auto& e : std::filesystem::directory_iterator(tmp))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

// Each test gets a fresh WindowHome from init and loses it in cleanup; init fills the home with
// two small folders and a runs folder holding two real archives, one file that only carries a
// time-stamped name, and a text file.
class TestCofferviewHistory : public QObject {
    Q_OBJECT

private:
    // Owns the temporary home; cleanup resets it so every test starts from the state init builds.
    std::unique_ptr<WindowHome> m_home;
    // The runs folder the history dialog reads; the tests add, fetch and load their archives from
    // here.
    std::filesystem::path m_folder;

private slots:
    // Runs once before any window is built, so every window of every test finds its icons.
    void initTestCase() { desktop::prepareIconTheme(); }
    void init() {
        m_home = std::make_unique<WindowHome>();
        const auto home = m_home->home();
        test::writeFile(home / "docs/a.txt", "alpha");
        test::writeFile(home / "mail/b.txt", "beta");
        m_folder = home / "runs";
        std::filesystem::create_directories(m_folder);
        // Unpadded, as the scheduled runs name them: text order would put the 10th before the 9th.
        QVERIFY(test::writeArchive((m_folder / "2013-1-10_9-0-0.bk").string(),
                                   {{1, test::makeProfile("Mail", {"%USERPROFILE%/mail"})}}));
        // Written second but older (21:00 on the 9th), and the only archive with two profiles, so
        // its row names "Docs, Mail" and loading it gives two rows, a.txt and b.txt.
        QVERIFY(test::writeArchive((m_folder / "2013-1-9_21-0-0.bk").string(),
                                   {{1, test::makeProfile("Docs", {"%USERPROFILE%/docs"})},
                                    {2, test::makeProfile("Mail", {"%USERPROFILE%/mail"})}}));
        // Named like a scheduled run but holding plain text, so the dialog leaves it out.
        test::writeFile(m_folder / "2013-1-11_9-0-0.bk", "no archive");
        // Not an archive name either; with the file above left out, the folder lists two archives,
        // not four entries.
        test::writeFile(m_folder / "notes.txt", "mine");
    }
    void cleanup() { m_home.reset(); }

    // Opens REMOTE:PATH through File > Open Remote, as typed into its question.
    static void openRemote(CMainFrame& frame, const QString& location) {
        // The handler is set up before trigger() because the question is modal: trigger() returns
        // only once the handler has typed the location and accepted it.
        test::whenModal<QInputDialog>([location](QInputDialog* dialog) {
            dialog->setTextValue(location);
            dialog->accept();
        });
        frame.action(ID_FILE_OPEN_REMOTE)->trigger();
    }
    // Spins the event loop until the model stops loading, for at most 30 seconds; false on a
    // timeout, which the callers turn into a failed QVERIFY.
    static bool waitForLoad(CMainFrame& frame) {
        return QTest::qWaitFor([&] { return !frame.model().loading(); }, 30000);
    }

    void listsTheArchivesInTimeOrderNewestChosen() {
        CHistoryDialog dialog(QString::fromStdString(m_folder.string()));
        QTreeWidget* list = dialog.list();
        // Two items: neither the 2013-1-11 file, whose content is no archive, nor notes.txt is
        // listed.
        QCOMPARE(list->topLevelItemCount(), 2);
        // Time order, not text order: as text "2013-1-10_9-0-0" sorts before "2013-1-9_21-0-0"
        // because '1' < '9', yet 9 January 21:00 comes first; the time shows zero-padded.
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("2013-01-09 21:00:00"));
        // Column 2 reads 2 for this archive, which holds two profiles with one file each; column 4
        // joins their names with ", ".
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("2"));
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("Docs, Mail"));
        QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("2013-01-10 09:00:00"));
        // The dialog opens with the newest archive, the last item, as the current one.
        QCOMPARE(list->currentItem(), list->topLevelItem(1));
        list->setCurrentItem(list->topLevelItem(0));
        // chosenPath gives back the full path of the item current at accept, with its unpadded
        // name as it is on disk.
        dialog.accept();
        QCOMPARE(dialog.chosenPath(), QString::fromStdString((m_folder / "2013-1-9_21-0-0.bk").string()));

        // A folder that does not exist: no items, the label says it cannot be read, and Open stays
        // disabled so nothing can be chosen.
        CHistoryDialog missing(QString::fromStdString((m_folder / "gone").string()));
        QCOMPARE(missing.list()->topLevelItemCount(), 0);
        QVERIFY(missing.folderLabel()->text().contains(QStringLiteral("cannot read the folder")));
        QVERIFY(!missing.openButton()->isEnabled());
    }

    // With the wizard's prefix saved as Docs, the name in the wizard's form ending in _Docs (22:00
    // on the 9th) is listed, while the one starting with Mail_ is not, so three items come out of
    // four archives.
    void listsTheWizardsNamesWithItsPrefixAmongThem() {
        AutoFileNameSettings wizard;
        wizard.prefix = "Docs";
        QVERIFY(wizard.save_settings());
        QVERIFY(test::writeArchive((m_folder / "20130109_220000_Docs.bk").string(),
                                   {{1, test::makeProfile("Docs", {"%USERPROFILE%/docs"})}}));
        QVERIFY(test::writeArchive((m_folder / "Mail_2013-01-09_23-00-00.bk").string(),
                                   {{1, test::makeProfile("Mail", {"%USERPROFILE%/mail"})}}));
        CHistoryDialog dialog(QString::fromStdString(m_folder.string()));
        QTreeWidget* list = dialog.list();
        QStringList times;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            times << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(4);
        // Time plus profiles per item: the wizard's name sorts by its time between the two
        // unpadded ones.
        QCOMPARE(times, (QStringList{"2013-01-09 21:00:00 Docs, Mail", "2013-01-09 22:00:00 Docs",
                                     "2013-01-10 09:00:00 Mail"}));
    }

    void openRemoteFetchesThroughRclonePrivatelyAndLoads() {
        // A remote named loc of type local, so loc:PATH reaches a path of this machine through
        // rclone.
        const test::RcloneConfig config(m_home->root(), "[loc]\ntype = local\n");
        const auto tmp = m_home->root() / "tmp";
        std::filesystem::create_directories(tmp);
        // TMPDIR points at tmp for the rest of the test, so the fetch folder can be found and
        // counted there.
        const test::ScopedEnv tmpdir("TMPDIR", tmp.string());
        CMainFrame frame(QString{});
        frame.show();
        // Open Remote is available with no archive loaded.
        QVERIFY(frame.action(ID_FILE_OPEN_REMOTE)->isEnabled());
        const QString remote = QString::fromStdString("loc:" + m_folder.string() + "/2013-1-9_21-0-0.bk");
        openRemote(frame, remote);
        QVERIFY(waitForLoad(frame));
        // The fetched archive is the two-profile one: two rows.
        QCOMPARE(frame.model().rows().size(), std::size_t(2));
        // A private copy, byte for byte, below TMPDIR.
        const std::filesystem::path fetched = frame.model().currentArchivePath();
        // The copy sits in a folder of its own one level below tmp, as tmp/FOLDER/FILE.
        QCOMPARE(fetched.parent_path().parent_path(), tmp);
        // Masking with perms::all keeps only the permission bits: only owner read, write and
        // execute may be set on that folder.
        QCOMPARE(std::filesystem::status(fetched.parent_path()).permissions() & std::filesystem::perms::all,
                 std::filesystem::perms::owner_all);
        QCOMPARE(test::readFile(fetched), test::readFile(m_folder / "2013-1-9_21-0-0.bk"));
        QVERIFY(logTexts(frame).contains("Fetching " + remote + " ..."));

        // Another archive takes its place, and the copy goes.
        frame.LoadArchive(QString::fromStdString((m_folder / "2013-1-10_9-0-0.bk").string()));
        QVERIFY(waitForLoad(frame));
        // Loading a local archive in its place removes the fetch folder: tmp is empty again.
        QVERIFY(fetchFolders(tmp).empty());
    }

    // Two failing locations: a remote missing from the config, and a file missing on the known
    // remote.
    void aRemoteThatCannotBeFetchedIsShownAndKeepsWhatWasLoaded() {
        const test::RcloneConfig config(m_home->root(), "[loc]\ntype = local\n");
        CMainFrame frame(QString{});
        frame.show();
        // The Mail archive: one row, which each failed fetch must leave in place.
        const std::string loaded = (m_folder / "2013-1-10_9-0-0.bk").string();
        frame.LoadArchive(QString::fromStdString(loaded));
        QVERIFY(waitForLoad(frame));
        for (const QString& location :
             {QStringLiteral("nowhere:a.bk"), QString::fromStdString("loc:" + m_folder.string() + "/missing.bk")}) {
            QString shown;
            // Catches the error box to record its title and text, then accepts it so openRemote
            // can return.
            test::whenModal<QMessageBox>([&shown](QMessageBox* box) {
                shown = box->windowTitle() + ": " + box->text();
                box->accept();
            });
            openRemote(frame, location);
            // The text names the location twice, as given and in the failed rclone copyto command;
            // whatever follows "failed" is not checked, and the full text is printed when the
            // start differs.
            QVERIFY2(shown.startsWith("Error: Cannot fetch " + location + ": rclone copyto " + location + " failed"),
                     qPrintable(shown));
            // mid(7) drops "Error: " (five letters, colon and space), so the log holds the box's
            // text without its title.
            QVERIFY(logTexts(frame).contains(shown.mid(7)));
            QCOMPARE(frame.model().currentArchivePath(), loaded);
            QCOMPARE(frame.model().rows().size(), std::size_t(1));
        }
    }

    // A slowed fetch of a large archive is cancelled from the fetch dialog while it runs; no
    // rclone process, no fetch folder and no loaded archive may remain.
    void cancelStopsTheFetchAndLeavesNothingBehind() {
        const test::RcloneConfig config(m_home->root(), "[loc]\ntype = local\n");
        // rclone reads its flags from the environment too: slow enough to be stopped halfway.
        const test::ScopedEnv slow("RCLONE_BWLIMIT", "100k");
        const auto tmp = m_home->root() / "tmp";
        std::filesystem::create_directories(tmp);
        const test::ScopedEnv tmpdir("TMPDIR", tmp.string());
        // A fixed seed, so every run writes the same 4 MiB of bytes.
        std::mt19937 random(7);
        std::string big(4 * 1024 * 1024, '\0');
        for (char& c : big)
            c = static_cast<char>(random());
        test::writeFile(m_home->home() / "big.bin", big);
        QVERIFY(test::writeArchive((m_folder / "2013-1-12_9-0-0.bk").string(),
                                   {{1, test::makeProfile("Big", {"%USERPROFILE%/big.bin"})}}));
        CMainFrame frame(QString{});
        frame.show();
        bool sawProgress = false;
        // The handler runs inside the fetch dialog's own loop; by the time openRemote returns the
        // dialog is closed, so the checks after it see what the cancel left.
        test::whenModal<CFetchDialog>([&sawProgress](CFetchDialog* dialog) {
            // Cancel once rclone has reported some of it, from inside the dialog's own loop.
            QTest::qWaitFor([&] { return dialog->progressBar()->value() > 0; }, 60000);
            // The status text shows MiB amounts once rclone has reported progress.
            sawProgress = dialog->statusText()->text().contains(QStringLiteral("MiB, "));
            // Exactly one rclone child runs during the fetch.
            QVERIFY(sb::test::childProgramNames().count("rclone") == 1);
            dialog->cancelButton()->click();
        });
        const QString remote = QString::fromStdString("loc:" + m_folder.string() + "/2013-1-12_9-0-0.bk");
        openRemote(frame, remote);
        QVERIFY(sawProgress);
        // After cancel no rclone child is left running.
        QVERIFY(sb::test::childProgramNames().count("rclone") == 0);
        QVERIFY(logTexts(frame).contains("Fetching " + remote + " stopped."));
        // Nothing was loaded before, and the stopped fetch loads nothing.
        QVERIFY(frame.model().currentArchivePath().empty());
        // The partial copy and its folder are both removed.
        QVERIFY(fetchFolders(tmp).empty());
    }

    // Started with a remote location on the command line, the window fetches it, loads the copy
    // and then offers the restore wizard, which the handler rejects.
    void startedWithARemoteArchiveFetchesItThenOffersTheWizard() {
        const test::RcloneConfig config(m_home->root(), "[loc]\ntype = local\n");
        bool wizardShown = false;
        test::whenModal<QWizard>([&](QWizard* wizard) {
            wizardShown = true;
            wizard->reject();
        });
        const QString remote = QString::fromStdString("loc:" + m_folder.string() + "/2013-1-10_9-0-0.bk");
        CMainFrame frame(CCofferviewCmdLine({remote}).archivePath());
        frame.show();
        // A path appears only once the fetch has finished; the load follows.
        QTRY_VERIFY_WITH_TIMEOUT(!frame.model().currentArchivePath().empty(), 30000);
        QVERIFY(waitForLoad(frame));
        QTRY_VERIFY_WITH_TIMEOUT(wizardShown, 10000);
        // currentArchivePath is the fetched copy, whose bytes match the source.
        QCOMPARE(test::readFile(frame.model().currentArchivePath()), test::readFile(m_folder / "2013-1-10_9-0-0.bk"));
        QCOMPARE(frame.model().rows().size(), std::size_t(1));
    }

    void theMainWindowLoadsTheArchiveChosenFromTheHistoryOfItsFolder() {
        // Loaded as a dropped or opened file is: a path on the command line would offer the restore wizard.
        CMainFrame frame(QString{});
        frame.LoadArchive(QString::fromStdString((m_folder / "2013-1-10_9-0-0.bk").string()));
        QVERIFY(QTest::qWaitFor([&] { return !frame.model().loading(); }, 20000));
        // Item 0 is the oldest archive, 9 January 21:00, since the list is in time order.
        test::whenModal<CHistoryDialog>([](CHistoryDialog* dialog) {
            dialog->list()->setCurrentItem(dialog->list()->topLevelItem(0));
            dialog->accept();
        });
        frame.action(ID_FILE_HISTORY)->trigger();
        // Polled, as the history dialog's choice starts a new load that finishes while events run.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(frame.model().currentArchivePath()),
                                  QString::fromStdString((m_folder / "2013-1-9_21-0-0.bk").string()), 20000);
        QVERIFY(QTest::qWaitFor([&] { return !frame.model().loading(); }, 20000));
        // The two-profile archive replaces the one-row Mail archive.
        QCOMPARE(frame.model().rows().size(), std::size_t(2));
    }
};

QTEST_MAIN(TestCofferviewHistory)
#include "test_cofferview_history.moc"
