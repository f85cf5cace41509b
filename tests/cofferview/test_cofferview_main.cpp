// The archive browser's main window on real archives written by the backup job: command line, loading,
// filtering, totals, the select commands, dropping a file, options, the log and its file at exit.
#include "cofferview/cofferview_settings.h"
#include "cofferview/cofferview_texts.h"
#include "cofferview/dialogs.h"
#include "cofferview/main_frame.h"
#include "cofferview_fixture.h"
#include "desktop/themed_icon.h"
#include "restore/archive_fixture.h"

#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWizard>

using namespace sb;
using namespace sb::cofferview;
using sb::test::WindowHome;

namespace {

QStringList logTexts(CMainFrame& frame) {
    QStringList out;
    for (int i = 0; i < frame.logList()->lineCount(); ++i)
        out << frame.logList()->textAt(i);
    return out;
}

bool waitForLoad(CMainFrame& frame) {
    return QTest::qWaitFor([&] { return !frame.model().loading(); }, 20000);
}

// Index of the first row whose name ends with nameEnd, or -1; endsWith is case-sensitive, so
// "notes.txt" and "notes.TXT" find different rows.
int rowOf(const CMainFrame& frame, const QString& nameEnd) {
    const auto& rows = frame.model().rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (QString::fromStdString(rows[i].name()).endsWith(nameEnd))
            return static_cast<int>(i);
    return -1;
}

// Ticks or unticks column 0 through the model's CheckStateRole, failing the test when setData
// refuses.
void check(CMainFrame& frame, int row, bool on) {
    BrowseTableModel* model = frame.tableModel();
    QVERIFY(model->setData(model->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
}

// What the window receives when a file manager's file is dropped on it.
void drop(CMainFrame& frame, QMimeData& data) {
    // The middle of the window, where the panes accept a drop.
    const QPoint at(frame.width() / 2, frame.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &enter);
    // QVERIFY returns from drop when the enter event was refused, so no drop follows then.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame, &drop);
}

// The info pane's three totals: files, bytes, registry items.
QStringList totals(CMainFrame& frame) {
    CInfoPaneDialog* info = frame.infoPane()->dialog();
    return {info->filesTotal()->text(), info->bytesTotal()->text(), info->regsTotal()->text()};
}

} // namespace

// init writes the home data and two real archives for every test; cleanup removes the home, and
// with it the options and registry values the tests saved.
class TestCofferviewMain : public QObject {
    Q_OBJECT

private:
    // Owns the temporary home for one test; the archives below live in it.
    std::unique_ptr<WindowHome> m_home;
    // The three-profile archive: 5 files and 3 registry rows, 8 rows in all.
    QString m_archive;
    // The one-profile archive of beta's two files, used to load a second archive after the first.
    QString m_second;

    // alpha holds a 1-byte file and two empty ones, beta two files whose names differ only in case
    // (1,500 and 2,500 bytes), and the Gamma key gets two subkeys with a Name value each.
    void writeHomeData() {
        const auto home = m_home->home();
        test::writeFile(home / "alpha/one.txt", "1");
        test::writeFile(home / "alpha/zero-a.dat", "");
        test::writeFile(home / "alpha/zero-b.dat", "");
        test::writeFile(home / "beta/notes.TXT", std::string(1500, 'b'));
        test::writeFile(home / "beta/notes.txt", std::string(2500, 'c'));
        test::setRegString("Software\\CvTest\\Gamma\\One", "Name", "one");
        test::setRegString("Software\\CvTest\\Gamma\\Two", "Name", "two");
    }

private slots:
    void initTestCase() { desktop::prepareIconTheme(); }
    void init() {
        m_home = std::make_unique<WindowHome>();
        writeHomeData();
        m_archive = QString::fromStdString(m_home->str("three.bk"));
        QVERIFY(test::writeArchive(
            m_archive.toStdString(),
            {{1, test::makeProfile("Alpha", {"%USERPROFILE%/alpha"})},
             {2, test::makeProfile("Beta", {"%USERPROFILE%/beta"})},
             {3, test::makeProfile("Gamma", {}, {{HKEY_CURRENT_USER, "Software\\CvTest\\Gamma"}})}}));
        m_second = QString::fromStdString(m_home->str("second.bk"));
        // Profile 7, "Only", backs up beta alone: two rows.
        QVERIFY(test::writeArchive(m_second.toStdString(), {{7, test::makeProfile("Only", {"%USERPROFILE%/beta"})}}));
    }
    void cleanup() { m_home.reset(); }

    void commandLineKeepsFirstArgumentThatIsNoFlag_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("path");
        QTest::newRow("two paths") << QStringList{"/a/first.bk", "/b/second.bk"} << "/a/first.bk";
        // A lone "-" counts as a flag as well, so no path is kept.
        QTest::newRow("flags only") << QStringList{"-platform", "--verbose", "-"} << "";
        // The first argument not starting with '-' is kept as given, even relative; later ones are
        // ignored.
        QTest::newRow("flags around") << QStringList{"--x", "rel.bk", "-y", "other.bk"} << "rel.bk";
        QTest::newRow("nothing") << QStringList{} << "";
    }
    void commandLineKeepsFirstArgumentThatIsNoFlag() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, path);
        QCOMPARE(CCofferviewCmdLine(arguments).archivePath(), path);
    }

    void startedWithTwoPathsLoadsTheFirstThenOffersTheWizard() {
        const CCofferviewCmdLine commandLine({m_archive, m_second});
        bool wizardShown = false;
        test::whenModal<QWizard>([&](QWizard* wizard) {
            wizardShown = true;
            wizard->reject();
        });
        CMainFrame frame(commandLine.archivePath());
        QVERIFY(waitForLoad(frame));
        QTRY_VERIFY_WITH_TIMEOUT(wizardShown, 10000);
        QCOMPARE(QString::fromStdString(frame.model().currentArchivePath()), m_archive);
        // 5 files plus 3 registry rows from the first path; the second path is not loaded.
        QCOMPARE(frame.model().rows().size(), std::size_t(5 + 3));
        // Closed before anything ran, the wizard finished no restore.
        QVERIFY(!logTexts(frame).contains(text::kRestoreFinished));
    }

    void startedWithOnlyFlagsStartsEmpty() {
        CMainFrame frame(CCofferviewCmdLine({"-x", "--y"}).archivePath());
        // With no path kept, only the start line is logged and no load begins.
        QCOMPARE(logTexts(frame), QStringList{"Program start."});
        QVERIFY(frame.model().rows().empty());
        // The progress bar shows only while a load runs.
        QVERIFY(frame.loadProgress()->isHidden());
        QVERIFY(frame.action(ID_FILE_OPEN)->isEnabled());
        for (CommandId id : {ID_FILE_RESTORE, ID_FILE_RESTORE_SELECTED, ID_FILE_SELECT_ALL, ID_FILE_SELECT_NONE})
            QVERIFY(!frame.action(id)->isEnabled());
        QCOMPARE(frame.windowTitle(), QString("Stowbox - Coffer Viewer - Version 1.251"));
        QCOMPARE(frame.action(ID_FILE_RESTORE_SELECTED)->statusTip(), QString("Restore selected files"));
        QCOMPARE(frame.action(ID_FILE_RESTORE_SELECTED)->toolTip(), QString("Restore selected"));
    }

    // Each round closes and destroys a window while its loader still runs, five windows in turn.
    void closingWhileALoadRunsStopsTheLoader() {
        for (int i = 0; i < 5; ++i) {
            auto frame = std::make_unique<CMainFrame>();
            frame->LoadArchive(m_archive);
            // Still loading right after LoadArchive, so the close below falls in the middle of the
            // load.
            QVERIFY(frame->model().loading());
            frame->close();
            frame.reset();
            // Handles whatever was queued during the round before the next window is built.
            QApplication::processEvents();
        }
    }

    void aboutBoxShowsNameAndVersion() {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QString("About"));
        QCOMPARE(about.findChild<QLabel*>("aboutVersion")->text(), QString("Stowbox - Coffer Viewer - 1.251"));
    }

    void loadListsEveryRowThenFiltersAndReloads() {
        CMainFrame frame;
        frame.show();
        frame.LoadArchive(m_archive);
        // While a load runs, Open and the profile box are disabled, so no second load can be
        // started from them.
        QVERIFY(frame.model().loading());
        QVERIFY(!frame.action(ID_FILE_OPEN)->isEnabled());
        QVERIFY(!frame.infoPane()->dialog()->profileBox()->isEnabled());
        QVERIFY(waitForLoad(frame));
        QVERIFY(frame.loadProgress()->isHidden());
        for (CommandId id : {ID_FILE_OPEN, ID_FILE_RESTORE, ID_FILE_RESTORE_SELECTED, ID_FILE_SELECT_ALL})
            QVERIFY(frame.action(id)->isEnabled());

        BrowseTableModel* model = frame.tableModel();
        QCOMPARE(model->rowCount(), 8);
        const int notes = rowOf(frame, "beta/notes.txt");
        QVERIFY(notes >= 0);
        // Sizes show grouped with commas and right-aligned.
        QCOMPARE(model->data(model->index(notes, 1)).toString(), QString("2,500"));
        QCOMPARE(model->data(model->index(notes, 2)).toString(), QString("Beta"));
        QCOMPARE(model->data(model->index(notes, 3)).toString(), QString("File"));
        QCOMPARE(model->data(model->index(notes, 1), Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignRight | Qt::AlignVCenter));
        // The 5 file rows come first, so rows 5 to 7 are the registry rows.
        QCOMPARE(model->data(model->index(6, 3)).toString(), QString("Registry"));
        QCOMPARE(model->data(model->index(6, 2)).toString(), QString("Gamma"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Original size (bytes)"));
        QCOMPARE(frame.view()->columnWidth(0), 500);
        // .TXT and .txt are two extensions, .dat one, and the registry rows share one entry.
        frame.view()->scrollToBottom();
        // Asking every row for its DecorationRole fills the icon cache.
        for (int row = 0; row < model->rowCount(); ++row)
            model->data(model->index(row, 0), Qt::DecorationRole);
        // Four entries: .txt, .TXT, .dat and one for the registry rows.
        QCOMPARE(model->iconCache().size(), 4);
        test::savePicture(&frame, "cofferview_main.png");

        QComboBox* box = frame.infoPane()->dialog()->profileBox();
        // "(all profiles)" followed by the three profiles.
        QCOMPARE(box->count(), 4);
        QCOMPARE(box->itemText(0), QString("(all profiles)"));
        QCOMPARE(box->itemText(2), QString("Beta"));
        QStringList log = logTexts(frame);
        // mid(1) skips "Program start.".
        QCOMPARE(log.mid(1), (QStringList{"Start loading process ...", "Archive has been loaded"}));

        box->setCurrentIndex(2);
        // setCurrentIndex does not emit activated, which Qt sends only for a user's pick, so the
        // test emits it itself.
        emit box->activated(2);
        QTRY_VERIFY(logTexts(frame).contains("Profile changed: Beta"));
        QVERIFY(waitForLoad(frame));
        // Only Beta's two files remain, while the box keeps all four entries.
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0, 2)).toString(), QString("Beta"));
        QCOMPARE(box->count(), 4);
        QCOMPARE(box->currentText(), QString("Beta"));

        box->setCurrentIndex(0);
        emit box->activated(0);
        QTRY_VERIFY(logTexts(frame).contains("Profile changed: (all profiles)"));
        QVERIFY(waitForLoad(frame));
        QCOMPARE(model->rowCount(), 8);
        QCOMPARE(box->count(), 4);

        // A second archive after a chosen profile lists unfiltered.
        box->setCurrentIndex(1);
        emit box->activated(1);
        QTRY_VERIFY(logTexts(frame).contains("Profile changed: Alpha"));
        QVERIFY(waitForLoad(frame));
        frame.LoadArchive(m_second);
        QVERIFY(waitForLoad(frame));
        // The second archive's two rows, though Alpha was chosen before.
        QCOMPARE(model->rowCount(), 2);
        // The box now lists "(all profiles)" and Only.
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->currentText(), QString("(all profiles)"));
    }

    void totalsCountCheckedRowsWithSingularAndPlural() {
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));
        // Zero takes the singular, "0 file" and "0 byte", as one does.
        QCOMPARE(totals(frame),
                 (QStringList{"Total 0 file selected", "Total 0 byte", "Total 0 registry item selected"}));

        check(frame, rowOf(frame, "alpha/one.txt"), true);
        QCOMPARE(totals(frame),
                 (QStringList{"Total 1 file selected", "Total 1 byte", "Total 0 registry item selected"}));
        check(frame, rowOf(frame, "alpha/one.txt"), false);
        check(frame, rowOf(frame, "zero-a.dat"), true);
        check(frame, rowOf(frame, "zero-b.dat"), true);
        QCOMPARE(totals(frame),
                 (QStringList{"Total 2 files selected", "Total 0 byte", "Total 0 registry item selected"}));
        check(frame, rowOf(frame, "notes.TXT"), true);
        // Rows 5 and 6 are registry rows.
        check(frame, 5, true);
        check(frame, 6, true);
        QCOMPARE(totals(frame),
                 (QStringList{"Total 3 files selected", "Total 1,500 bytes", "Total 2 registry items selected"}));
        check(frame, 5, false);
        QCOMPARE(totals(frame)[2], QString("Total 1 registry item selected"));
    }

    void selectAllThenNoneRecountsOnce() {
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));
        // Counts per-row signals: the bulk commands below must emit none, yet the totals still
        // change.
        QSignalSpy perRow(frame.tableModel(), &BrowseTableModel::checksChanged);
        frame.infoPane()->dialog()->selectAllButton()->click();
        QCOMPARE(perRow.count(), 0);
        QCOMPARE(totals(frame),
                 (QStringList{"Total 5 files selected", "Total 4,001 bytes", "Total 3 registry items selected"}));
        // Row 3, a file row, is ticked in the model itself, not only in the totals.
        QCOMPARE(frame.tableModel()->data(frame.tableModel()->index(3, 0), Qt::CheckStateRole).toInt(),
                 int(Qt::Checked));
        frame.action(ID_FILE_SELECT_NONE)->trigger();
        QCOMPARE(perRow.count(), 0);
        QCOMPARE(totals(frame),
                 (QStringList{"Total 0 file selected", "Total 0 byte", "Total 0 registry item selected"}));
        const QStringList log = logTexts(frame);
        QCOMPARE(log.mid(log.size() - 2), (QStringList{"Selected all items", "Unselected all items"}));
        // The status bar repeats the last log line.
        QCOMPARE(frame.messagePane()->text(), QString("Unselected all items"));
    }

    // A loader faster than the window: the rows and percentages handed over while the window's thread was busy
    // reach the list as one insertion and the progress bar as one value, not one queued call, one insertion and
    // one repaint per batch all handled before the window answers again.
    void rowsLoadedWhileTheWindowWasBusyArriveInOneInsertion() {
        constexpr int kFiles = 30000;
        constexpr int kKeys = 40;
        const std::string path = m_home->str("rows.bk");
        {
            ArchiveWriter w;
            QVERIFY(w.create(path));
            w.begin();
            const std::int64_t one = w.appId("One");
            const std::int64_t two = w.appId("Two");
            for (int i = 0; i < kFiles; ++i)
                test::addRawFile(w, "%USERPROFILE%/many/f" + std::to_string(i) + ".txt", i % 2 ? two : one, "",
                                 kChunkSize, i % 100);
            for (int i = 0; i < kKeys; ++i)
                test::addRawReg(w, HKEY_CURRENT_USER, "Software\\CvMany\\K" + std::to_string(i), two, {});
            w.commit();
        }
        CMainFrame frame;
        frame.show();
        QSignalSpy inserted(frame.tableModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy progress(frame.loadProgress(), &QProgressBar::valueChanged);
        // Thread ids taken just before the load, so those new right after it are the loader's.
        const std::set<std::string> before = test::threadIds();
        frame.LoadArchive(QString::fromStdString(path));
        const std::set<std::string> loader = test::threadsSince(before);
        QVERIFY(!loader.empty());
        // No event is handled until the loader's thread has read the whole archive and ended.
        QVERIFY(test::waitUntilEnded(loader));
        // The window's thread handled no event, so no row has reached the model yet.
        QCOMPARE(inserted.count(), 0);
        QVERIFY(waitForLoad(frame));

        // The files, then the keys: one insertion each.
        QCOMPARE(inserted.count(), 2);
        // The first insertion spans rows 0 to 29,999, the second 30,000 to 30,039.
        QCOMPARE(inserted[0][1].toInt(), 0);
        QCOMPARE(inserted[0][2].toInt(), kFiles - 1);
        QCOMPARE(inserted[1][1].toInt(), kFiles);
        QCOMPARE(inserted[1][2].toInt(), kFiles + kKeys - 1);
        // One progress value, 100, in place of the percentages reported along the way.
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress[0][0].toInt(), 100);

        BrowseTableModel* model = frame.tableModel();
        QCOMPARE(model->rowCount(), kFiles + kKeys);
        // The %USERPROFILE% part shows as "~".
        QCOMPARE(model->data(model->index(0, 0)).toString(), QString("~/many/f0.txt"));
        QCOMPARE(model->data(model->index(kFiles - 1, 0)).toString(), QString("~/many/f%1.txt").arg(kFiles - 1));
        // f29999 has an odd number, so its profile is Two.
        QCOMPARE(model->data(model->index(kFiles - 1, 2)).toString(), QString("Two"));
        QCOMPARE(model->data(model->index(kFiles, 3)).toString(), QString("Registry"));
        QCOMPARE(model->data(model->index(kFiles + kKeys - 1, 0)).toString(),
                 QString("Software\\CvMany\\K%1").arg(kKeys - 1));
        frame.action(ID_FILE_SELECT_ALL)->trigger();
        QCOMPARE(totals(frame), (QStringList{"Total 30,000 files selected", "Total 1,485,000 bytes",
                                             "Total 40 registry items selected"}));
        // The load is reported once.
        QCOMPARE(logTexts(frame).filter("Archive has been loaded").size(), 1);
    }

    void droppedFileThatIsNoArchiveFailsToLoad() {
        CMainFrame frame;
        // A text file from the home, not an archive.
        const QString notArchive = QString::fromStdString(m_home->str("home/alpha/one.txt"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(notArchive)});
        drop(frame, data);
        // On failure the message prints the log joined with '|'.
        QVERIFY2(frame.model().loading(), qPrintable(logTexts(frame).join('|')));
        // A second drop while the first loads is ignored.
        drop(frame, data);
        QVERIFY(waitForLoad(frame));
        // Exactly three lines: the second drop added none.
        QCOMPARE(logTexts(frame),
                 (QStringList{"Program start.", "Start loading process ...", "Failed to load archive file!"}));
        QVERIFY(frame.model().rows().empty());
        // The failed load leaves the dropped file unchanged.
        QCOMPARE(test::readFile(m_home->home() / "alpha/one.txt"), std::string("1"));
    }

    void logLinesUseEnglishMonthsWhateverTheLocale() {
        // German becomes the default before the frame is built, so its first log line is stamped
        // under it; C is set back before the checks.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        CMainFrame frame;
        const QString time = frame.logList()->timeAt(0);
        QLocale::setDefault(QLocale::c());
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // YEAR-Mon-DD HH:MM:SS, the month as a capital letter and two small ones.
        const QRegularExpression form(QStringLiteral("^(\\d{4})-([A-Z][a-z]{2})-(\\d{2}) \\d{2}:\\d{2}:\\d{2}$"));
        const auto match = form.match(time);
        QVERIFY2(match.hasMatch(), qPrintable(time));
        const QDate today = QDate::currentDate();
        // Today's month, indexed month() - 1 into the English table.
        QCOMPARE(match.captured(2), QString(months[today.month() - 1]));
    }

    void logFileAtExitNeedsSaveLogAndAPath() {
        const QString defaultLog = defaultLogFilePath();
        // Removed first, so the check below tells whether this run wrote it.
        QFile::remove(defaultLog);
        CofferviewOptions options;
        options.saveLog = true;
        // saveLog on but logFile left empty.
        QVERIFY(options.save());
        {
            CMainFrame frame;
            frame.close();
        }
        // With no log path set, closing writes nothing, not even to the default path.
        QVERIFY(!QFile::exists(defaultLog));

        options.logFile = QString::fromStdString(m_home->str("cv.log"));
        QVERIFY(options.save());
        {
            CMainFrame frame;
            frame.LoadArchive(m_archive);
            QVERIFY(waitForLoad(frame));
            frame.close();
        }
        QFile file(options.logFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Three lines plus the empty piece after the final '\n'.
        QCOMPARE(lines.size(), 4);
        const QRegularExpression form(
            QStringLiteral("^\\d{4}-[A-Z][a-z]{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}-Program start\\.\r$"));
        QVERIFY2(form.match(QString::fromUtf8(lines[0])).hasMatch(), lines[0].constData());
        QVERIFY(lines[2].endsWith("-Archive has been loaded\r"));
        QVERIFY(lines[3].isEmpty());
    }

    // Names from a crafted archive: shown with their control characters escaped in the list, the profile box, the
    // log pane and the status bar, and never put a line of their own into the log file written at exit.
    void namesFromTheArchiveAreShownNeverObeyed() {
        const std::string path = m_home->str("hostile.bk");
        {
            ArchiveWriter w;
            QVERIFY(w.create(path));
            w.begin();
            // A profile name holding a newline and a second command.
            const auto evil = w.appId("Evil\necho INJECTED-LINE");
            test::addRawFile(w, "%USERPROFILE%/invoice\xe2\x80\xaetxt.exe", evil, "x");
            // The length 25 keeps the zero byte and what follows: 14 for "%USERPROFILE%/", 3 for
            // "nul", 1 zero byte, 7 for "cut.txt".
            test::addRawFile(w, std::string("%USERPROFILE%/nul\0cut.txt", 25), evil, "y");
            w.commit();
        }
        CofferviewOptions options;
        options.saveLog = true;
        options.logFile = QString::fromStdString(m_home->str("exit.log"));
        QVERIFY(options.save());
        // The newline shows as the four characters \x0a.
        const QString profile = QStringLiteral("Evil\\x0aecho INJECTED-LINE");
        {
            CMainFrame frame;
            frame.LoadArchive(QString::fromStdString(path));
            QVERIFY(waitForLoad(frame));
            BrowseTableModel* model = frame.tableModel();
            QCOMPARE(model->rowCount(), 2);
            // Paths read as where they go for this user ("~/..."), control characters still written out.
            QCOMPARE(model->data(model->index(0, 0)).toString(), QString("~/invoice\\xe2\\x80\\xaetxt.exe"));
            QCOMPARE(model->data(model->index(1, 0)).toString(), QString("~/nul\\x00cut.txt"));
            QCOMPARE(model->data(model->index(0, 2)).toString(), profile);
            QComboBox* box = frame.infoPane()->dialog()->profileBox();
            QCOMPARE(box->itemText(1), profile);
            box->setCurrentIndex(1);
            emit box->activated(1);
            QTRY_VERIFY(logTexts(frame).contains("Profile changed: " + profile));
            QVERIFY(waitForLoad(frame));
            // Plain text, so no part of a name is read as markup.
            QCOMPARE(frame.messagePane()->textFormat(), Qt::PlainText);
            QVERIFY(!frame.messagePane()->text().contains(QLatin1Char('\n')));
            frame.close();
        }
        QFile file(options.logFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY(lines.size() > 3);
        const QRegularExpression stamped(QStringLiteral("^\\d{4}-[A-Z][a-z]{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}-.*\r$"));
        // Every line but the empty piece after the last '\n' starts with a timestamp, so the
        // name's newline began no line of its own.
        for (int i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(stamped.match(QString::fromUtf8(lines[i])).hasMatch(), lines[i].constData());
        QVERIFY(lines.back().isEmpty());
    }

    void optionsDialogShowsDefaultsAndWritesOnlyOnOk() {
        COptionsDialog dialog;
        COptionGeneral* page = dialog.generalPage();
        QVERIFY(!page->eraseDirCheck()->isChecked());
        QVERIFY(page->trashReplacedCheck()->isChecked());
        QVERIFY(!page->ownSettingsCheck()->isChecked());
        QCOMPARE(page->logFileEdit()->text(), defaultLogFilePath());
        QVERIFY(defaultLogFilePath().endsWith("/.config/stowbox/restore.log"));
        QVERIFY(!page->logFileEdit()->isEnabled());
        QVERIFY(!page->browseButton()->isEnabled());
        page->saveLogCheck()->click();
        QVERIFY(page->logFileEdit()->isEnabled());
        QVERIFY(page->browseButton()->isEnabled());
        page->eraseDirCheck()->click();
        dialog.reject();
        // Rejecting writes nothing: saveLog is still off and the options key does not exist.
        QCOMPARE(CofferviewOptions::load().saveLog, false);
        QCOMPARE(test::regString("Software\\Cofferview\\Cofferview\\Options", "LogFile"), std::string("<no key>"));

        COptionsDialog second;
        second.generalPage()->saveLogCheck()->click();
        second.generalPage()->eraseDirCheck()->click();
        second.generalPage()->trashReplacedCheck()->click();
        second.generalPage()->ownSettingsCheck()->click();
        // Accept writes all four changes.
        second.accept();
        const CofferviewOptions saved = CofferviewOptions::load();
        QVERIFY(saved.saveLog);
        QVERIFY(saved.eraseDir);
        // trashReplaced starts on, so one click turns it off.
        QVERIFY(!saved.trashReplaced);
        // restoreOptions carries trashReplaced and ownSettings over from the saved options.
        QVERIFY(!restoreOptions(saved).trashReplaced);
        QVERIFY(saved.ownSettings);
        QVERIFY(restoreOptions(saved).ownSettings);
        // ownSettings is off by default.
        QVERIFY(!restoreOptions(CofferviewOptions{}).ownSettings);
        // The log path is written as the default path, though the field was not edited.
        QCOMPARE(test::regString("Software\\Cofferview\\Cofferview\\Options", "LogFile"),
                 defaultLogFilePath().toStdString());
        QCOMPARE(saved.logFile, defaultLogFilePath());
    }

    void dockingStateComesBackFromTheRegistry() {
        {
            CMainFrame frame;
            frame.show();
            // Hiding the info pane unchecks its action; closing the frame stores the docking
            // state.
            frame.action(ID_VIEW_INFO_PANE)->trigger();
            QVERIFY(frame.infoPane()->isHidden());
            QVERIFY(!frame.action(ID_VIEW_INFO_PANE)->isChecked());
            frame.close();
        }
        CMainFrame frame;
        frame.show();
        // The new frame reads the hidden pane back; the output pane stays shown.
        QVERIFY(frame.infoPane()->isHidden());
        QVERIFY(!frame.action(ID_VIEW_INFO_PANE)->isChecked());
        QVERIFY(!frame.outputPane()->isHidden());
        // Hiding and showing the pane keeps its totals.
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));
        frame.action(ID_FILE_SELECT_ALL)->trigger();
        // Showing the pane again shows the totals counted while it was hidden.
        frame.action(ID_VIEW_INFO_PANE)->trigger();
        QVERIFY(!frame.infoPane()->isHidden());
        QCOMPARE(totals(frame)[0], QString("Total 5 files selected"));
    }
};

QTEST_MAIN(TestCofferviewMain)
#include "test_cofferview_main.moc"
