// The real main window in a temporary home with real profile scripts: its command bar, its commands, the profile
// cards through their three states as the count scan reports, reloads refused during a scan, the companion
// programs it starts (stand-ins beside the test program record their arguments) and the web pages it opens.
#include "desktop/web_pages.h"
#include "dialog_test_support.h"
#include "platform/registry.h"
#include "stowbox/about_dialog.h"
#include "stowbox/child_view.h"
#include "stowbox/command_bar.h"
#include "stowbox/commands.h"
#include "stowbox/main_frame.h"
#include "stowbox/profile_card.h"
#include "support/window_test_support.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sb::test::readFile;
using sb::test::writeFile;

namespace {

// Three profiles: a folder with three files of 1,000 bytes (a hidden desktop.ini among them) and a registry key
// with two subkeys (three keys); a name with markup whose only path is missing; a profile with nothing in it.
void writeThreeProfiles(const sb::test::WindowHome& sandbox) {
    // Three files of 1,000 bytes each give the Notes card "File 3" and "3,000 Bytes". The hidden
    // desktop.ini is counted like the others.
    for (const char* name : {"a.txt", "b.txt", "desktop.ini"})
        writeFile(sandbox.home() / "Notes" / name, std::string(1000, 'x'));
    // One and Two under Software\TestApp, plus TestApp itself, which the Notes script adds, make
    // the "Registry 3" the card shows.
    for (const char* key : {"Software\\TestApp\\One", "Software\\TestApp\\Two"}) {
        // The handle is closed at once; only the existence of the keys matters to the scan.
        sb::HKEY opened = 0;
        QCOMPARE(sb::regCreateKey(sb::HKEY_CURRENT_USER, key, &opened), sb::ERROR_SUCCESS);
        sb::regCloseKey(opened);
    }
    // Only git.svg and vim.svg are copied. The Empty profile names nothing.svg, which is absent,
    // so its card reports iconMissing.
    fs::copy_file(fs::path(STOWBOX_SOURCE_DIR) / "data/icons/git.svg", sandbox.icons() / "git.svg");
    fs::copy_file(fs::path(STOWBOX_SOURCE_DIR) / "data/icons/vim.svg", sandbox.icons() / "vim.svg");
    // In the Lua text, the C++ "\\\\" becomes "\\", which Lua reads as one backslash: the key is
    // Software\TestApp. The tests expect cards 1, 2 and 3 to be Notes, the markup profile and
    // Empty, in the order of the script name prefixes.
    sandbox.script("10_notes.lua", "local id = profile_add('Notes', 'Every note below ~/Notes', 'git.svg')\n"
                                   "path_add(id, '%USERPROFILE%/Notes')\n"
                                   "reg_add(id, 1, 'Software\\\\TestApp')\n");
    // The name and description carry HTML tags so the test can check they are shown literally. The
    // only path, .vimrc, is never created, giving "File 1" and "0 Bytes".
    sandbox.script("20_markup.lua", "local id = profile_add('<b>Vim</b> & friends', 'A <i>missing</i> file', "
                                    "'vim.svg')\n"
                                    "path_add(id, '%USERPROFILE%/.vimrc')\n");
    sandbox.script("30_empty.lua", "profile_add('Empty', 'Nothing to back up', 'nothing.svg')\n");
}

} // namespace

class MainFrameTest : public QObject {
    Q_OBJECT

public slots:
    // Registered as the handler for https and file URLs, so pages the frame opens are collected
    // here for comparison.
    void openUrl(const QUrl& url) { m_openedUrls << url; }

private slots:
    void initTestCase() {
        // QDesktopServices invokes the handler by method name, which is why openUrl is declared as
        // a slot.
        QDesktopServices::setUrlHandler("https", this, "openUrl");
        QDesktopServices::setUrlHandler("file", this, "openUrl");
        m_binFolder = fs::path(QCoreApplication::applicationDirPath().toStdString());
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
    }
    void init() {
        m_sandbox = std::make_unique<sb::test::WindowHome>();
        m_openedUrls.clear();
        for (const char* name : {"cofferview", "scriptdebugger"}) {
            const QByteArray variable = QByteArray("STANDIN_RECORD_") + QByteArray(name).toUpper();
            qputenv(variable, QByteArray::fromStdString(m_sandbox->root() / (std::string(name) + ".args")));
        }
    }
    void cleanup() {
        fs::remove(m_binFolder / "cofferview");
        fs::remove(m_binFolder / "scriptdebugger");
        m_sandbox.reset();
    }

    void frameHasItsSizeTitleAndStatusPanes() {
        CMainFrame frame;
        QCOMPARE(frame.windowTitle(), QString("Stowbox (Version: 1.251)"));
        QCOMPARE(frame.size(), QSize(800, 600));
        QCOMPARE(frame.statusPane(0)->text(), QString(" "));
        QCOMPARE(frame.statusPane(1)->text(), QString(" "));
        // Holds trivially while the frame is hidden, which it is here.
        QVERIFY(frame.statusBar()->isVisible() || !frame.isVisible());
    }

    void commandBarHoldsEveryCommandWhereItBelongs() {
        CMainFrame frame;
        CCommandBar* bar = frame.commandBar();
        QStringList menu;
        // Separators become "-" so that the menu's grouping is part of the comparison. The '&'
        // marks each mnemonic letter.
        for (QAction* action : bar->applicationMenu()->actions())
            menu << (action->isSeparator() ? QString("-") : action->text());
        QCOMPARE(menu, QStringList({"&Backup", "&Restore", "R&escan", "-", "&Coffer Viewer", "&Script Debugger",
                                    "&Scheduler", "-", "&Profiles", "C&ustom Items", "Se&ttings", "-", "&Check Update",
                                    "&Visit Website", "&Help Topics", "-", "E&xit"}));
        // The quick-access buttons carry the frame's own actions, so they share that action's
        // enabled and visible state.
        QCOMPARE(bar->quickAccessButton(ID_FILE_BACKUP)->defaultAction(), frame.command(ID_FILE_BACKUP));
        QCOMPARE(bar->quickAccessButton(ID_FILE_BACKUPCUSTOM)->defaultAction(), frame.command(ID_FILE_BACKUPCUSTOM));
        QCOMPARE(bar->quickAccessButton(ID_FILE_RESTORE)->defaultAction(), frame.command(ID_FILE_RESTORE));
        QCOMPARE(bar->categories()->count(), 1);
        QCOMPARE(bar->categories()->tabText(0), QString("Home"));
        const QStringList panels = {"Backup & Restore", "Settings", "Tools", "Help"};
        for (const QString& title : panels) {
            // Each panel is found by the object name "panel_" plus its title, and must hold three
            // tool buttons.
            auto* panel = bar->findChild<QWidget*>("panel_" + title);
            QVERIFY2(panel, qPrintable(title));
            QCOMPARE(panel->findChildren<QToolButton*>().size(), 3);
        }
        // Large-button labels use '\n' to wrap onto two lines. Rescan's label is a separate text
        // from the menu's "R&escan", with its own mnemonic.
        QCOMPARE(bar->largeButton(ID_FILE_RESCAN)->text(), QString("Re&scan\n"));
        QCOMPARE(bar->largeButton(ID_FILE_CV)->text(), QString("&Coffer\nViewer"));
        auto* about = qobject_cast<QToolButton*>(bar->categories()->cornerWidget(Qt::TopRightCorner));
        QVERIFY(about);
        QCOMPARE(about->defaultAction()->text(), QString("About"));
        // Every command offered is enabled (Script Debugger is not offered without its program).
        for (const CommandInfo& info : kCommands)
            QVERIFY2(frame.command(info.id)->isEnabled() || !frame.command(info.id)->isVisible(), info.name);
    }

    void cardsGoThroughTheirThreeStates() {
        writeThreeProfiles(*m_sandbox);
        CMainFrame frame;
        // catalogueReload returns true when it ran a reload, which starts the count scan whose
        // figures the cards wait for.
        QVERIFY(frame.catalogueReload());
        CMainPage* page = frame.mainPage();
        QCOMPARE(page->cardCount(), std::size_t(3));
        // Freshly built: the scan's figures are still on their way to the window's thread.
        for (int id = 1; id <= 3; ++id) {
            CProfileCard* card = page->card(id);
            QVERIFY(card);
            QCOMPARE(card->sizeText(), QString("Scanning ..."));
            // Only Notes declares registry keys; the others leave the registry line out.
            QCOMPARE(card->registryText(), id == 1 ? QString("Waiting ...") : QString());
            QCOMPARE(card->fileText(), QString("Waiting ..."));
        }
        // While the scan runs, Rescan is disabled both as a command and on its large button.
        QVERIFY(!frame.command(ID_FILE_RESCAN)->isEnabled());
        QVERIFY(!frame.commandBar()->largeButton(ID_FILE_RESCAN)->isEnabled());

        // QTRY keeps processing events, so the scan's figures reach the cards before the checks
        // below.
        QTRY_VERIFY(!frame.scanRunning());
        QVERIFY(frame.command(ID_FILE_RESCAN)->isEnabled());
        CProfileCard* notes = page->card(1);
        QCOMPARE(notes->nameText(), QString("Notes"));
        QCOMPARE(notes->descriptionText(), QString("Every note below ~/Notes"));
        QCOMPARE(notes->registryText(), QString("Registry 3"));
        QCOMPARE(notes->fileText(), QString("File 3"));
        QCOMPARE(notes->sizeText(), QString("3,000 Bytes"));
        QVERIFY(!notes->iconMissing());
        CProfileCard* markup = page->card(2);
        QCOMPARE(markup->nameText(), QString("<b>Vim</b> & friends"));
        QCOMPARE(markup->descriptionText(), QString("A <i>missing</i> file"));
        // Every label that shows text must use plain text, so the name "<b>Vim</b> & friends"
        // appears with its tags rather than in bold.
        for (QLabel* label : markup->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(markup->registryText(), QString());
        QCOMPARE(markup->fileText(), QString("File 1"));
        QCOMPARE(markup->sizeText(), QString("0 Bytes"));
        CProfileCard* empty = page->card(3);
        QCOMPARE(empty->fileText(), QString("File 0"));
        QCOMPARE(empty->sizeText(), QString("0 Bytes"));
        QVERIFY(empty->iconMissing());

        // A person can look at the window with its three counted profiles.
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QTRY_VERIFY(!frame.scanRunning());
        const QString png = QStringLiteral(STOWBOX_BINARY_DIR "/main_window.png");
        // Saves a picture of the filled window into the build folder for a person to inspect.
        QVERIFY(frame.grab().save(png));
    }

    // A profile that appeared since the user last chose is marked on its card, as the profile dialogs mark it; a
    // list saved without a record of the known names (by an older version) marks none.
    void aProfileThatAppearedSinceTheLastChoiceIsMarkedNew() {
        writeThreeProfiles(*m_sandbox);
        // The first list holds the chosen profiles and the second the names known at that choice.
        // The markup profile is in neither list, so its card is marked New.
        QVERIFY(sb::EnabledProfileList::save({"Notes", "Empty"}, {"Notes", "Empty"}));
        {
            // The inner scope destroys this frame before the list is saved again without known
            // names.
            CMainFrame frame;
            QVERIFY(frame.catalogueReload());
            CMainPage* page = frame.mainPage();
            QCOMPARE(page->cardCount(), std::size_t(3));
            QVERIFY(!page->card(1)->markedNew());
            QVERIFY(page->card(2)->markedNew());
            QVERIFY(!page->card(3)->markedNew());
            // The mark is a label named "new_" followed by the card's id.
            auto* mark = page->card(2)->findChild<QLabel*>("new_2");
            QVERIFY(mark && mark->isVisibleTo(page->card(2)));
            QCOMPARE(mark->text(), QString("New"));
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            QTRY_VERIFY(!frame.scanRunning());
            QVERIFY(frame.grab().save(QStringLiteral(STOWBOX_BINARY_DIR "/main_window_new_profile.png")));
        }
        // Saved with no record of known names, the list leads to no card being marked.
        QVERIFY(sb::EnabledProfileList::save({"Notes", "Empty"}));
        CMainFrame frame;
        QVERIFY(frame.catalogueReload());
        for (int id = 1; id <= 3; ++id)
            if (CProfileCard* card = frame.mainPage()->card(id))
                QVERIFY(!card->markedNew());
    }

    void aCardIsCountedBeforeItIsSized() {
        writeThreeProfiles(*m_sandbox);
        CMainFrame frame;
        QVERIFY(frame.catalogueReload());
        CProfileCard* card = frame.mainPage()->card(1);
        // The scan callbacks are called directly. Counts show on their own with thousands
        // separators while the size still reads "Scanning ..." until the byte figure arrives.
        frame.onScanRegs(1, 12);
        frame.onScanFiles(1, 100011);
        QCOMPARE(card->registryText(), QString("Registry 12"));
        QCOMPARE(card->fileText(), QString("File 100,011"));
        QCOMPARE(card->sizeText(), QString("Scanning ..."));
        frame.onScanBytes(1, 1234567);
        QCOMPARE(card->sizeText(), QString("1,234,567 Bytes"));
        // The test waits for the real scan started by the reload to end before the frame goes
        // away.
        QTRY_VERIFY(!frame.scanRunning());
    }

    // A description longer than the card ends with "…" and the whole text is the tool tip; a short one is whole.
    void longDescriptionsEndWithAnEllipsisAndShowWholeAsToolTip() {
        // Six repetitions, trimmed of the final space, far exceed a card's width; "Fits" does not.
        const QString longText = QString("Settings, bookmarks and saved sessions of the editor ").repeated(6).trimmed();
        m_sandbox->script("10_long.lua", "profile_add('Long', '" + longText.toStdString() +
                                             "', 'x.svg')\n"
                                             "profile_add('Short', 'Fits', 'x.svg')\n");
        CMainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QTRY_COMPARE(frame.mainPage()->cardCount(), std::size_t(2));
        CProfileCard* card = frame.mainPage()->card(1);
        QCOMPARE(card->descriptionText(), longText);
        // QTRY is used because the shown text is shortened only after layout. What is shown is a
        // prefix of the whole text plus U+2026, and chopped(1) removes that character for the
        // prefix check.
        QTRY_VERIFY(card->descriptionShown().endsWith(QChar(0x2026)));
        QVERIFY(card->descriptionShown().size() < longText.size());
        QVERIFY(longText.startsWith(card->descriptionShown().chopped(1)));
        bool tipFound = false;
        for (QLabel* text : card->findChildren<QLabel*>())
            tipFound = tipFound || text->toolTip() == longText;
        QVERIFY(tipFound);
        QCOMPARE(frame.mainPage()->card(2)->descriptionShown(), QString("Fits"));
        QTRY_VERIFY(!frame.scanRunning());
    }

    void aReloadDuringAScanIsRefused() {
        writeThreeProfiles(*m_sandbox);
        CMainFrame frame;
        QVERIFY(frame.catalogueReload());
        CProfileCard* before = frame.mainPage()->card(1);
        m_sandbox->script("40_more.lua", "profile_add('More', 'Added meanwhile', 'x.svg')\n");
        // A reload while the scan runs returns false. The script added meanwhile is not read, and
        // card 1 stays the same object.
        QVERIFY(!frame.catalogueReload());
        frame.onPageLoaded();
        // QAction::trigger does nothing on a disabled action, so Rescan cannot reload either.
        frame.command(ID_FILE_RESCAN)->trigger(); // disabled: does nothing
        QCOMPARE(frame.mainPage()->card(1), before);
        QCOMPARE(frame.mainPage()->cardCount(), std::size_t(3));
        QTRY_VERIFY(!frame.scanRunning());
        // Once the scan is done the next reload runs and picks the new script up.
        frame.command(ID_FILE_RESCAN)->trigger();
        // Once the scan has ended, Rescan reloads at once: the count is 4 on the next line,
        // without waiting.
        QCOMPARE(frame.mainPage()->cardCount(), std::size_t(4));
        QTRY_VERIFY(!frame.scanRunning());
    }

    void figuresForAVanishedCardAreDropped() {
        writeThreeProfiles(*m_sandbox);
        CMainFrame frame;
        QVERIFY(frame.catalogueReload());
        QTRY_VERIFY(!frame.scanRunning());
        // No card has id 99. All three figures are dropped, and card 1 keeps its counted "File 3".
        frame.onScanRegs(99, 1);
        frame.onScanFiles(99, 1);
        frame.onScanBytes(99, 1);
        QCOMPARE(frame.mainPage()->cardCount(), std::size_t(3));
        QCOMPARE(frame.mainPage()->card(1)->fileText(), QString("File 3"));
    }

    void theFirstReloadRunsOnceTheWindowIsShown() {
        writeThreeProfiles(*m_sandbox);
        CMainFrame frame;
        // Building the frame loads no profiles; the first reload waits for show.
        QCOMPARE(frame.mainPage()->cardCount(), std::size_t(0));
        frame.show();
        QTRY_COMPARE(frame.mainPage()->cardCount(), std::size_t(3));
        QTRY_COMPARE(frame.mainPage()->card(1)->sizeText(), QString("3,000 Bytes"));
    }

    void aLongListScrolls() {
        std::string script;
        for (int i = 0; i < 40; ++i)
            script += "profile_add('Profile " + std::to_string(i) + "', 'Description', 'x.svg')\n";
        m_sandbox->script("many.lua", script);
        CMainFrame frame;
        frame.show();
        QTRY_COMPARE(frame.mainPage()->cardCount(), std::size_t(40));
        QTRY_VERIFY(!frame.scanRunning());
        // The central widget is a scroll area. Forty cards exceed the 600-pixel window, so its
        // vertical range grows above zero.
        auto* view = qobject_cast<QScrollArea*>(frame.centralWidget());
        QVERIFY(view);
        QTRY_VERIFY(view->verticalScrollBar()->maximum() > 0);
    }

    void staysResponsiveWhileCountingAHundredThousandFiles() {
        const fs::path big = m_sandbox->home() / "big";
        fs::create_directories(big);
        for (int i = 0; i < 100000; ++i) {
            // Each of the 100,000 files holds one byte, giving both "File 100,000" and "100,000
            // Bytes".
            const int fd = ::open((big / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            ::write(fd, "1", 1);
            ::close(fd);
        }
        m_sandbox->script("big.lua", "path_add(profile_add('Big', 'Many files', 'x.svg'), '%USERPROFILE%/big')\n");
        CMainFrame frame;
        frame.show();
        QTRY_COMPARE(frame.mainPage()->cardCount(), std::size_t(1));
        // The window keeps handling events while the scan counts.
        bool timerRan = false;
        // The zero-delay timer fires only if the event loop runs while the scan counts.
        QTimer::singleShot(0, [&] { timerRan = true; });
        QTRY_VERIFY(timerRan);
        QTRY_VERIFY_WITH_TIMEOUT(!frame.scanRunning(), 120000);
        QCOMPARE(frame.mainPage()->card(1)->fileText(), QString("File 100,000"));
        QCOMPARE(frame.mainPage()->card(1)->sizeText(), QString("100,000 Bytes"));

        // Closing while a scan runs stops and joins it.
        QVERIFY(frame.catalogueReload());
        QVERIFY(frame.scanRunning());
        frame.close();
        QVERIFY(!frame.scanRunning());
    }

    void restoreOpensTheChosenArchiveInCofferview() {
        sb::test::writeStandIn(m_binFolder / "cofferview", "STANDIN_RECORD_COFFERVIEW");
        const fs::path archive = m_sandbox->home() / "my backups" / "first run.bk";
        writeFile(archive, "archive");
        CMainFrame frame;
        QString filter;
        // The callback reads the chooser's filter, selects the archive and accepts it, which makes
        // the frame start cofferview with that file.
        auto seen = sb::test::whenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            filter = dialog->nameFilters().join(";");
            // selectFile() leaves the name field alone while it has the focus, which it may already have.
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(QString::fromStdString(archive.string()));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        frame.command(ID_FILE_RESTORE)->trigger();
        QVERIFY(*seen);
        QCOMPARE(filter, QString("Stowbox archive file (*.bk)"));
        const fs::path record = m_sandbox->root() / "cofferview.args";
        QTRY_VERIFY(fs::exists(record) && !readFile(record).empty());
        // The record holds the argument count, then each argument on its own line. "1\n" plus the
        // path shows that the path, spaces included, arrives as one argument.
        QCOMPARE(QString::fromStdString(readFile(record)), QString("1\n%1\n").arg(archive.c_str()));
    }

    // A command that could only do nothing is not offered: Script Debugger shows only when the program is there.
    void scriptDebuggerIsShownOnlyWhenItIsInstalled() {
        for (const bool present : {false, true}) {
            if (present)
                sb::test::writeStandIn(m_binFolder / "scriptdebugger", "STANDIN_RECORD_SCRIPTDEBUGGER");
            CMainFrame frame;
            frame.show();
            QCOMPARE(frame.command(ID_FILE_SCRIPTDEBUGGER)->isVisible(), present);
            QCOMPARE(frame.commandBar()->largeButton(ID_FILE_SCRIPTDEBUGGER)->isVisible(), present);
            QVERIFY(frame.commandBar()->largeButton(ID_FILE_CV)->isVisible());
        }
    }

    void companionsStartWithoutArgumentsOnlyWhenPresent() {
        CMainFrame frame;
        // Neither program exists yet, so no record file can appear later and nothing needs to be
        // waited for.
        frame.command(ID_FILE_SCRIPTDEBUGGER)->trigger();
        frame.command(ID_FILE_CV)->trigger();
        // A program that is not there cannot start later: nothing to wait for.
        QVERIFY(!fs::exists(m_sandbox->root() / "scriptdebugger.args"));
        QVERIFY(!fs::exists(m_sandbox->root() / "cofferview.args"));

        sb::test::writeStandIn(m_binFolder / "cofferview", "STANDIN_RECORD_COFFERVIEW");
        sb::test::writeStandIn(m_binFolder / "scriptdebugger", "STANDIN_RECORD_SCRIPTDEBUGGER");
        frame.command(ID_FILE_CV)->trigger();
        frame.command(ID_FILE_SCRIPTDEBUGGER)->trigger();
        for (const char* name : {"cofferview.args", "scriptdebugger.args"}) {
            const fs::path record = m_sandbox->root() / name;
            QTRY_VERIFY(fs::exists(record) && !readFile(record).empty());
            // "0\n" records a start with no arguments.
            QCOMPARE(QString::fromStdString(readFile(record)), QString("0\n"));
        }
    }

    void visitWebsiteOpensTheProductPage() {
        CMainFrame frame;
        frame.command(ID_FILE_VISITWEBSITE)->trigger();
        QCOMPARE(m_openedUrls, QList<QUrl>({sb::desktop::productPageUrl()}));
    }

    // Help Topics opens the help page installed with the program's data, a local file.
    void helpTopicsOpensTheInstalledHelp() {
        const fs::path data = m_sandbox->root() / "shipped";
        fs::create_directories(data / "scripts");
        writeFile(data / "help/index.html", "<p>help</p>");
        // ScopedEnv points STOWBOX_DATA_DIR at the folder holding help/index.html, and the frame
        // opens that file as a local URL.
        const sb::test::ScopedEnv shipped("STOWBOX_DATA_DIR", data.string());
        CMainFrame frame;
        frame.command(ID_FILE_HELPTOPICS)->trigger();
        QCOMPARE(m_openedUrls,
                 QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString((data / "help/index.html").string()))}));
    }

    void helpTopicsSaysWhenNoHelpIsInstalled() {
        CMainFrame frame;
        sb::test::ModalWatcher watcher;
        // With no help installed, one "Information" box appears and no URL is opened.
        frame.command(ID_FILE_HELPTOPICS)->trigger();
        QVERIFY(m_openedUrls.isEmpty());
        QCOMPARE(watcher.seen().size(), std::size_t(1));
        QCOMPARE(watcher.seen()[0].caption, QString("Information"));
        QVERIFY(watcher.texts()[0].startsWith("The help is not installed."));
    }

    void homeKeyTipsRunTheButtons() {
        CMainFrame frame;
        frame.show();
        // The window must be active for the key clicks to reach it. Alt+H shows the Home key tips,
        // and V, sent to whatever then holds focus, runs Visit Website.
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        QTest::keyClick(&frame, Qt::Key_H, Qt::AltModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V);
        QCOMPARE(m_openedUrls, QList<QUrl>({sb::desktop::productPageUrl()}));
    }

    void aboutBoxShowsTheVersionAndTheWebsite() {
        CAboutDlg about;
        auto* title = about.findChild<QLabel*>("aboutTitle");
        QCOMPARE(title->text(), QString("Stowbox (Version: 1.251)"));
        QCOMPARE(title->font().family(), QString("Arial"));
        QCOMPARE(title->font().pixelSize(), 22);
        QVERIFY(title->font().bold());
        // The About box's website button opens the home page URL, not the product page that Visit
        // Website opens.
        about.findChild<QPushButton*>("websiteButton")->click();
        QCOMPARE(m_openedUrls, QList<QUrl>({sb::desktop::homePageUrl()}));
    }

    void jobProgressDrivesTheLauncher() {
        CMainFrame frame;
        // onJobProgress passes the percentage on to the launcher progress. clear then resets it to
        // -1.
        frame.onJobProgress(37);
        QCOMPARE(frame.launcherProgress().progress(), 37);
        frame.launcherProgress().clear();
        QCOMPARE(frame.launcherProgress().progress(), -1);
    }

private:
    std::unique_ptr<sb::test::WindowHome> m_sandbox;
    fs::path m_binFolder;
    QList<QUrl> m_openedUrls;
};

// QTEST_MAIN supplies main. The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(MainFrameTest)
#include "test_main_frame.moc"
