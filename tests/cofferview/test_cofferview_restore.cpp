// The restore windows on real archives written by the backup job: the wizard restoring chosen profiles into a
// temporary home, its cancel, Restore Selected with its confirmation and progress dialogs, and the saved logs.
#include "backup/custom_items.h"
#include "cofferview/cofferview_settings.h"
#include "cofferview/cofferview_texts.h"
#include "cofferview/main_frame.h"
#include "cofferview/restore_selected.h"
#include "cofferview/restore_wizard.h"
#include "cofferview_fixture.h"
#include "desktop/themed_icon.h"
#include "support/small_disk.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace sb;
using namespace sb::cofferview;
using sb::test::WindowHome;

namespace {

bool waitForLoad(CMainFrame& frame) {
    return QTest::qWaitFor([&] { return !frame.model().loading(); }, 20000);
}

QStringList lines(const desktop::LogList* log) {
    QStringList out;
    for (int i = 0; i < log->lineCount(); ++i)
        out << log->textAt(i);
    return out;
}

// Holds the Wine prefix's change lock, as another program changing the registry would: a restore reaching its
// first registry key waits there until the lock is released.
class RegistryLock {
public:
    RegistryLock() {
        m_fd = ::open(winePrefixFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RegistryLock() { release(); }
    bool held() const { return m_fd >= 0; }
    void release() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Counts the queued calls a Restore Selected dialog receives; the first one is held until the worker threads
// started since startsNow() have ended.
class CallCounter : public QObject {
public:
    // The threads running before the restore starts.
    void startsNow() { m_before = test::threadIds(); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall && qobject_cast<CRestoreProgressDialog*>(watched)) {
            if (!held)
                held = test::waitUntilEnded(test::workersSince(m_before));
            ++calls;
        }
        return false;
    }
    bool held = false;
    int calls = 0;

private:
    std::set<std::string> m_before;
};

// Answers the next message box with button, after checking its caption and text.
void answerMessage(const QString& caption, const QString& message, QMessageBox::StandardButton button, bool* seen) {
    test::whenModal<QMessageBox>([=](QMessageBox* box) {
        *seen = box->windowTitle() == caption && box->text() == message;
        if (!*seen)
            qWarning("unexpected message box: %s / %s", qPrintable(box->windowTitle()), qPrintable(box->text()));
        box->button(button)->click();
    });
}

// Runs the wizard from the Restore command with only the profiles at the given rows checked, to its end; returns
// the lines of its second page.
QStringList runWizard(CMainFrame& frame, std::initializer_list<int> rows) {
    QStringList pageLog;
    test::whenModal<CRestoreWizard>([&](CRestoreWizard* wizard) {
        const auto closeOnFailure = qScopeGuard([wizard] { test::closeModal(wizard); });
        QTreeWidget* list = wizard->confirmPage()->profileList();
        wizard->confirmPage()->selectNoneButton()->click();
        for (int row : rows)
            list->topLevelItem(row)->setCheckState(0, Qt::Checked);
        wizard->next();
        CRestorePage_Processing* page = wizard->processingPage();
        QVERIFY(QTest::qWaitFor([&] { return page->isComplete(); }, 20000));
        pageLog = lines(page->logList());
        wizard->button(QWizard::FinishButton)->click();
    });
    frame.action(ID_FILE_RESTORE)->trigger();
    return pageLog;
}

// Runs Restore Selected on every row to its end; returns the lines of its progress dialog. The dialog is closed
// from its done notification, so nothing here waits inside a window that a question may come on top of.
QStringList runRestoreSelected(CMainFrame& frame) {
    frame.action(ID_FILE_SELECT_ALL)->trigger();
    QStringList dialogLog;
    test::whenModal<CRestoreSelDialog>([&](CRestoreSelDialog* confirm) {
        test::whenModal<CRestoreProgressDialog>([&](CRestoreProgressDialog* progress) {
            const auto finish = [&dialogLog, progress] {
                dialogLog = lines(progress->logList());
                progress->cancelButton()->click();
            };
            if (!progress->workerRunning())
                finish();
            else
                QObject::connect(progress, &CRestoreProgressDialog::restoreDone, progress, finish,
                                 Qt::QueuedConnection);
            // A restore that never ends fails the test instead of hanging it.
            QTimer::singleShot(30000, progress, [progress] { test::closeModal(progress); });
        });
        confirm->restoreButton()->click();
    });
    frame.action(ID_FILE_RESTORE_SELECTED)->trigger();
    return dialogLog;
}

// The On restore column's text and tool tip of the first row whose name ends so.
QString stateText(const CMainFrame& frame, const QString& nameEnd, int role = Qt::DisplayRole) {
    const auto& rows = frame.model().rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (QString::fromStdString(rows[i].name()).endsWith(nameEnd))
            return frame.tableModel()->index(static_cast<int>(i), BrowseTableModel::StateColumn).data(role).toString();
    return "<no row>";
}

bool waitForStates(const CMainFrame& frame) {
    const BrowseTableModel* model = frame.tableModel();
    return QTest::qWaitFor([&] { return model->rowCount() > 0 && model->knownStates() == model->rowCount(); }, 20000);
}

QString savedLog(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<unreadable>");
}

} // namespace

class TestCofferviewRestore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WindowHome> m_home;
    QString m_archive;
    const std::string m_alphaBytes = std::string(70000, 'a') + "tail";
    const std::string m_betaBytes = "beta content";

    // An archive of count small files ~/<folder>/f<i>.txt (holding i) in a profile of their own; the folder is
    // removed again, so a restore creates every file.
    bool archiveOfFiles(const std::string& folder, int count, std::string* archive) {
        const auto home = m_home->home();
        for (int i = 0; i < count; ++i)
            test::writeFile(home / folder / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
        *archive = m_home->str(folder + ".bk");
        const bool written =
            test::writeArchive(*archive, {{1, test::makeProfile(folder, {"%USERPROFILE%/" + folder})}});
        std::filesystem::remove_all(home / folder);
        return written;
    }

private slots:
    void initTestCase() { desktop::prepareIconTheme(); }
    void init() {
        m_home = std::make_unique<WindowHome>();
        const auto home = m_home->home();
        std::string mixed;
        for (int i = 0; i < 200000; ++i)
            mixed.push_back(static_cast<char>((i * 7919) % 251));
        test::writeFile(home / "alpha/big.bin", mixed);
        test::writeFile(home / "alpha/sub/text.txt", m_alphaBytes);
        test::writeFile(home / "beta/b.txt", m_betaBytes);
        test::writeFile(home / "gamma/g.txt", "gamma");
        test::setRegString("Software\\CvTest\\Gamma\\One", "Name", "one");
        test::setRegString("Software\\CvTest\\Gamma\\Two", "Name", "two");
        m_archive = QString::fromStdString(m_home->str("three.bk"));
        QVERIFY(test::writeArchive(m_archive.toStdString(),
                                   {{1, test::makeProfile("Alpha", {"%USERPROFILE%/alpha"})},
                                    {2, test::makeProfile("Beta", {"%USERPROFILE%/beta"})},
                                    {3, test::makeProfile("Gamma", {"%USERPROFILE%/gamma"},
                                                          {{HKEY_CURRENT_USER, "Software\\CvTest\\Gamma"}})}}));
        // What the archive holds is gone from the home and the registry; the restore brings it back.
        std::filesystem::remove_all(home / "alpha");
        std::filesystem::remove_all(home / "beta");
        std::filesystem::remove_all(home / "gamma");
        QCOMPARE(regDeleteTree(HKEY_CURRENT_USER, "Software\\CvTest"), ERROR_SUCCESS);
    }
    void cleanup() { m_home.reset(); }

    void wizardRestoresTheChosenProfilesByteForByte() {
        // A live file the restore replaces goes to the trash first (the default).
        test::writeFile(m_home->home() / "beta/b.txt", "the live version");
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));

        bool refused = false;
        bool finished = false;
        QStringList pageLog;
        QString savedPath = QString::fromStdString(m_home->str("wizard.log"));
        test::whenModal<CRestoreWizard>([&](CRestoreWizard* wizard) {
            const auto closeOnFailure = qScopeGuard([wizard] { test::closeModal(wizard); });
            CRestorePage_Confirm* confirm = wizard->confirmPage();
            QTreeWidget* list = confirm->profileList();
            QCOMPARE(list->topLevelItemCount(), 3);
            for (int i = 0; i < 3; ++i)
                QCOMPARE(list->topLevelItem(i)->checkState(0), Qt::Checked);
            QVERIFY(wizard->button(QWizard::NextButton)->isVisible());
            QVERIFY(!wizard->button(QWizard::BackButton)->isVisible());
            QVERIFY(!wizard->button(QWizard::FinishButton)->isVisible());
            test::savePicture(wizard, "cofferview_wizard_page1.png");

            confirm->selectNoneButton()->click();
            answerMessage("Error", "Please select one item at least!", QMessageBox::Ok, &refused);
            wizard->next();
            QCOMPARE(wizard->currentPage(), confirm);

            list->topLevelItem(0)->setCheckState(0, Qt::Checked);
            list->topLevelItem(1)->setCheckState(0, Qt::Checked);
            wizard->next();
            CRestorePage_Processing* page = wizard->processingPage();
            QCOMPARE(wizard->currentPage(), page);
            QVERIFY(!page->saveLogButton()->isEnabled());
            QVERIFY(!wizard->button(QWizard::FinishButton)->isEnabled());
            QVERIFY(!wizard->button(QWizard::BackButton)->isVisible());
            QVERIFY(QTest::qWaitFor([&] { return page->isComplete(); }, 20000));
            QVERIFY(page->saveLogButton()->isEnabled());
            QVERIFY(wizard->button(QWizard::FinishButton)->isEnabled());
            QVERIFY(!wizard->button(QWizard::CancelButton)->isEnabled());
            QCOMPARE(page->progressBar()->value(), 100);
            QCOMPARE(page->statusText()->text(), QString("Restoring registry items 100% completed ..."));
            test::savePicture(wizard, "cofferview_wizard_page2.png");
            pageLog = lines(page->logList());
            QVERIFY(page->saveLog(savedPath));
            wizard->button(QWizard::FinishButton)->click();
            finished = true;
        });
        frame.action(ID_FILE_RESTORE)->trigger();
        QVERIFY(finished);
        QVERIFY(refused);

        const auto home = m_home->home();
        QCOMPARE(test::readFile(home / "alpha/sub/text.txt"), m_alphaBytes);
        QCOMPARE(test::readFile(home / "alpha/big.bin").size(), std::size_t(200000));
        QCOMPARE(test::readFile(home / "beta/b.txt"), m_betaBytes);
        QCOMPARE(test::readFile(home / ".local/share/Trash/files/b.txt"), std::string("the live version"));
        QVERIFY(!std::filesystem::exists(home / "gamma"));
        QCOMPARE(test::regString("Software\\CvTest\\Gamma\\One", "Name"), std::string("<no key>"));

        QCOMPARE(pageLog.first(), QString("Restoring ..."));
        QCOMPARE(pageLog.last(), QString("Done."));
        // Places in the home folder read as the user knows them.
        QVERIFY(pageLog.contains("File replaced: ~/beta/b.txt (content differs)"));
        const QStringList saved = savedLog(savedPath).split("\r\n");
        QCOMPARE(saved.size(), pageLog.size() + 1);
        const QRegularExpression form(
            QStringLiteral("^\\d{4}-[A-Z][a-z]{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}, Restoring \\.\\.\\.$"));
        QVERIFY2(form.match(saved.first()).hasMatch(), qPrintable(saved.first()));
        QVERIFY(saved[saved.size() - 2].endsWith(", Done."));
        QCOMPARE(frame.logList()->textAt(frame.logList()->lineCount() - 1), QString("Restore process finished"));
    }

    // A worker that logs faster than the window shows lines hands them over in batches: the lines of every file
    // written while the window's thread was busy reach the log as one insertion, not one queued call and one
    // insertion a line, which made a long restore keep the window busy long after its last file was written.
    void wizardLogTakesTheLinesOfABusySpellInOneInsertion() {
        constexpr int kFiles = 1500;
        const auto home = m_home->home();
        for (int i = 0; i < kFiles; ++i)
            test::writeFile(home / "many" / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
        test::setRegString("Software\\CvTest\\Many", "Name", "many");
        const std::string archive = m_home->str("many.bk");
        QVERIFY(test::writeArchive(archive, {{1, test::makeProfile("Many", {"%USERPROFILE%/many"},
                                                                   {{HKEY_CURRENT_USER, "Software\\CvTest\\Many"}})}}));
        std::filesystem::remove_all(home / "many");
        CMainFrame frame;
        frame.LoadArchive(QString::fromStdString(archive));
        QVERIFY(waitForLoad(frame));

        int insertions = -1;
        int logged = 0;
        test::whenModal<CRestoreWizard>([&](CRestoreWizard* wizard) {
            const auto closeOnFailure = qScopeGuard([wizard] { test::closeModal(wizard); });
            const std::set<std::string> before = test::threadIds();
            wizard->next();
            CRestorePage_Processing* page = wizard->processingPage();
            const std::set<std::string> worker = test::threadsSince(before);
            QVERIFY(!worker.empty());
            QSignalSpy inserted(page->logList()->model(), &QAbstractItemModel::rowsInserted);
            // The window's thread is kept busy (no events) until the worker has restored everything and ended. (A
            // file on disk does not tell that its line has been logged: a file may be written ahead of the lines.)
            QVERIFY(test::waitUntilEnded(worker));
            QCOMPARE(test::readFile(home / "many" / ("f" + std::to_string(kFiles - 1) + ".txt")),
                     std::to_string(kFiles - 1));
            QVERIFY(QTest::qWaitFor([&] { return page->isComplete(); }, 20000));
            QCoreApplication::processEvents();
            insertions = static_cast<int>(inserted.count());
            logged = page->logList()->shownCount();
            QCOMPARE(lines(page->logList()).filter(QRegularExpression("^File created: ")).size(), kFiles);
            wizard->button(QWizard::FinishButton)->click();
        });
        frame.action(ID_FILE_RESTORE)->trigger();
        QVERIFY2(logged > kFiles, qPrintable(QString::number(logged)));
        QCOMPARE(insertions, 1);
    }

    // Cancel, then Yes, in the middle of a restore of many files: the worker stops within a few files of the
    // answer, not at the end of the files, and the window closes.
    void cancelYesStopsALargeRestoreWithinAFewFiles_data() {
        QTest::addColumn<bool>("selected");
        QTest::newRow("restore wizard") << false;
        QTest::newRow("Restore Selected") << true;
    }
    void cancelYesStopsALargeRestoreWithinAFewFiles() {
        QFETCH(bool, selected);
        constexpr int kFiles = 20000;
        const auto home = m_home->home();
        std::string archive;
        QVERIFY(archiveOfFiles("big", kFiles, &archive));
        const auto written = [&] {
            std::error_code ec;
            std::filesystem::directory_iterator folder(home / "big", ec);
            return ec ? 0 : static_cast<int>(std::distance(folder, std::filesystem::directory_iterator()));
        };
        CMainFrame frame;
        frame.LoadArchive(QString::fromStdString(archive));
        QVERIFY(waitForLoad(frame));

        int atAnswer = -1;
        int atEnd = -1;
        bool runningAtAnswer = false;
        int result = -1;
        // Once a few hundred files are back: Cancel, Yes, and the window closes when the worker has stopped.
        const auto cancelMidway = [&](QDialog* window, QAbstractButton* cancel, std::function<bool()> running) {
            const auto closeOnFailure = qScopeGuard([window] { test::closeModal(window); });
            connect(window, &QDialog::finished, window, [&](int r) { result = r; });
            QVERIFY(QTest::qWaitFor([&] { return written() >= 500; }, 60000));
            test::whenModal<QMessageBox>([&](QMessageBox* box) {
                runningAtAnswer = running();
                box->button(QMessageBox::Yes)->click();
            });
            // The worker has been asked to stop when the click returns: counting any earlier, a window's thread
            // that the machine put aside for a moment let the worker write on before the request was made.
            cancel->click();
            atAnswer = written();
            QVERIFY(QTest::qWaitFor([&] { return !window->isVisible(); }, 60000));
            atEnd = written();
        };
        if (selected) {
            frame.action(ID_FILE_SELECT_ALL)->trigger();
            test::whenModal<CRestoreSelDialog>([&](CRestoreSelDialog* confirm) {
                test::whenModal<CRestoreProgressDialog>([&](CRestoreProgressDialog* progress) {
                    cancelMidway(progress, progress->cancelButton(), [progress] { return progress->workerRunning(); });
                });
                confirm->restoreButton()->click();
            });
            frame.action(ID_FILE_RESTORE_SELECTED)->trigger();
        } else {
            test::whenModal<CRestoreWizard>([&](CRestoreWizard* wizard) {
                wizard->next();
                CRestorePage_Processing* page = wizard->processingPage();
                cancelMidway(wizard, wizard->button(QWizard::CancelButton), [page] { return page->workerRunning(); });
            });
            frame.action(ID_FILE_RESTORE)->trigger();
        }
        QVERIFY(runningAtAnswer);
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY2(atAnswer >= 500 && atAnswer < kFiles, qPrintable(QString::number(atAnswer)));
        // What was in hand when the answer came may still be finished; nothing after it is started.
        QVERIFY2(atEnd - atAnswer <= 32,
                 qPrintable(QStringLiteral("%1 files at the answer, %2 at the end").arg(atAnswer).arg(atEnd)));
    }

    // The worker of Restore Selected tells its percentage after every item: only a new percentage reaches the
    // window, not one queued call per file for the window to work through.
    void restoreSelectedQueuesAPercentageOnlyWhenItChanges() {
        constexpr int kFiles = 3000;
        const auto home = m_home->home();
        std::string archive;
        QVERIFY(archiveOfFiles("per", kFiles, &archive));
        CMainFrame frame;
        frame.LoadArchive(QString::fromStdString(archive));
        QVERIFY(waitForLoad(frame));
        frame.action(ID_FILE_SELECT_ALL)->trigger();

        // The first call the worker queues for the dialog is held until the worker has ended, so every call it
        // queued is counted as the dialog takes them.
        CallCounter counter;
        qApp->installEventFilter(&counter);
        const auto removeFilter = qScopeGuard([&counter] { qApp->removeEventFilter(&counter); });
        QString percentText;
        test::whenModal<CRestoreSelDialog>([&](CRestoreSelDialog* confirm) {
            test::whenModal<CRestoreProgressDialog>([&](CRestoreProgressDialog* progress) {
                const auto closeOnFailure = qScopeGuard([progress] { test::closeModal(progress); });
                QVERIFY(QTest::qWaitFor([&] { return !progress->workerRunning(); }, 60000));
                percentText = progress->percentText()->text();
                progress->cancelButton()->click();
            });
            counter.startsNow();
            confirm->restoreButton()->click();
        });
        frame.action(ID_FILE_RESTORE_SELECTED)->trigger();
        QVERIFY(counter.held);
        QCOMPARE(percentText, QString("100% completed"));
        QCOMPARE(test::readFile(home / "per" / ("f" + std::to_string(kFiles - 1) + ".txt")),
                 std::to_string(kFiles - 1));
        // The lines in one take, at most 101 percentages and the end.
        QVERIFY2(counter.calls >= 3 && counter.calls <= 110, qPrintable(QString::number(counter.calls)));
    }

    void wizardCancelAnsweredNoGoesOnAndYesStopsAtTheNextItem() {
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));
        RegistryLock lock;
        QVERIFY(lock.held());

        bool askedNo = false;
        bool askedYes = false;
        bool stillOpenAfterNo = false;
        QStringList pageLog;
        int result = -1;
        test::whenModal<CRestoreWizard>([&](CRestoreWizard* wizard) {
            const auto closeOnFailure = qScopeGuard([&lock, wizard] {
                lock.release();
                test::closeModal(wizard);
            });
            connect(wizard, &QDialog::finished, wizard, [&](int r) { result = r; });
            wizard->next();
            CRestorePage_Processing* page = wizard->processingPage();
            // Every file is back, and the worker waits at the first registry key.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return lines(page->logList())
                               .filter(QRegularExpression("^File (created|replaced|kept): "))
                               .size() == 4;
                },
                20000));
            QVERIFY(page->workerRunning());

            answerMessage("Confirm", "Are you sure to stop the restore process?", QMessageBox::No, &askedNo);
            wizard->reject();
            stillOpenAfterNo = wizard->isVisible() && page->workerRunning();

            answerMessage("Confirm", "Are you sure to stop the restore process?", QMessageBox::Yes, &askedYes);
            wizard->button(QWizard::CancelButton)->click();
            QVERIFY(wizard->isVisible());
            lock.release();
            QVERIFY(QTest::qWaitFor([&] { return !wizard->isVisible(); }, 20000));
            pageLog = lines(page->logList());
        });
        frame.action(ID_FILE_RESTORE)->trigger();
        QVERIFY(askedNo);
        QVERIFY(askedYes);
        QVERIFY(stillOpenAfterNo);
        QCOMPARE(result, int(QDialog::Rejected));
        // The key being restored when the stop came is finished; the keys after it are skipped.
        QCOMPARE(pageLog.filter(QRegularExpression("^Registry (created|replaced|kept): ")).size(), 1);
        QCOMPARE(pageLog.last(), QString("Done."));
    }

    void restoreSelectedWithOnlyRegistryRows() {
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));
        BrowseTableModel* model = frame.tableModel();
        int regRows = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->data(model->index(row, 3)).toString() == "Registry") {
                model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
                ++regRows;
            }
        }
        QVERIFY(regRows >= 2);

        RegistryLock lock;
        QVERIFY(lock.held());
        bool confirmed = false;
        bool refusedSave = false;
        bool askedNo = false;
        QString savedPath = QString::fromStdString(m_home->str("selected.log"));
        QStringList dialogLog;
        test::whenModal<CRestoreSelDialog>([&](CRestoreSelDialog* confirm) {
            const auto closeOnFailure = qScopeGuard([confirm] { test::closeModal(confirm); });
            QCOMPARE(confirm->windowTitle(), QString("Confirm restore procedure"));
            QCOMPARE(confirm->profileLine()->text(), QString("Profile: (all profiles)"));
            QCOMPARE(confirm->filesTotal()->text(), QString("Total 0 file selected"));
            QCOMPARE(confirm->bytesTotal()->text(), QString("Total 0 byte"));
            QCOMPARE(confirm->regsTotal()->text(), QString("Total %1 registry items selected").arg(regRows));
            confirmed = true;
            test::whenModal<CRestoreProgressDialog>([&](CRestoreProgressDialog* progress) {
                const auto closeOnFailure = qScopeGuard([&lock, progress] {
                    lock.release();
                    test::closeModal(progress);
                });
                QCOMPARE(progress->cancelButton()->text(), QString("Cancel"));
                QVERIFY(progress->workerRunning());
                answerMessage("Error", "Please wait until restore procedure ends!", QMessageBox::Ok, &refusedSave);
                progress->saveLogButton()->click();
                answerMessage("Question", "Are you sure to exit restore procedure?", QMessageBox::No, &askedNo);
                progress->cancelButton()->click();
                QVERIFY(progress->isVisible());
                lock.release();
                QVERIFY(QTest::qWaitFor([&] { return !progress->workerRunning(); }, 20000));
                QCOMPARE(progress->cancelButton()->text(), QString("&Done"));
                QCOMPARE(progress->percentText()->text(), QString("100% completed"));
                test::savePicture(progress, "cofferview_progress.png");
                dialogLog = lines(progress->logList());
                QVERIFY(progress->saveLog(savedPath));
                progress->cancelButton()->click();
            });
            confirm->restoreButton()->click();
        });
        frame.action(ID_FILE_RESTORE_SELECTED)->trigger();
        QVERIFY(confirmed);
        QVERIFY(refusedSave);
        QVERIFY(askedNo);

        QCOMPARE(dialogLog.size(), regRows + 1); // and the summary
        QCOMPARE(dialogLog.filter(QRegularExpression(" has been (created|replaced|kept)")).size(), regRows);
        QVERIFY(dialogLog.last().startsWith("Summary: files: 0 created"));
        QCOMPARE(test::regString("Software\\CvTest\\Gamma\\One", "Name"), std::string("one"));
        QCOMPARE(test::regString("Software\\CvTest\\Gamma\\Two", "Name"), std::string("two"));
        QVERIFY(!std::filesystem::exists(m_home->home() / "gamma"));
        QVERIFY(!std::filesystem::exists(m_home->home() / "alpha"));

        const QStringList saved = savedLog(savedPath).split("\r\n");
        QCOMPARE(saved.size(), regRows + 2); // the summary, and nothing after the last line end
        const QRegularExpression form(
            QStringLiteral("^\\d{4}-[A-Z][a-z]{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}:Registry HKEY_CURRENT_USER\\\\Software"));
        QVERIFY2(form.match(saved.first()).hasMatch(), qPrintable(saved.first()));
    }

    void wizardWithEraseDirMovesWhatTheFoldersHeldToTheTrash() {
        const auto home = m_home->home();
        test::writeFile(home / "alpha/sub/stale.txt", "made after the backup");
        test::writeFile(home / "beta/keep.txt", "not restored, not erased");
        // The erase pass empties only folders the current profile catalogue declares.
        test::writeFile(home / ".config/stowbox/scripts/alpha.lua",
                        "local id = profile_add(\"Alpha\", \"test\", \"a.svg\")\n"
                        "path_add(id, \"%USERPROFILE%/alpha\")\n");
        CofferviewOptions options;
        options.eraseDir = true;
        QVERIFY(options.save());
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));

        const QStringList pageLog = runWizard(frame, {0});
        QCOMPARE(pageLog.last(), QString("Done."));
        QVERIFY2(pageLog.first().startsWith("Moved the contents of "), qPrintable(pageLog.join('\n')));
        QVERIFY(!std::filesystem::exists(home / "alpha/sub/stale.txt"));
        // The emptied folder's content went to the trash, where a file manager can put it back.
        std::string trashed;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home / ".local/share/Trash/files"))
            if (entry.path().filename() == "stale.txt")
                trashed = test::readFile(entry.path());
        QCOMPARE(trashed, std::string("made after the backup"));
        QCOMPARE(test::readFile(home / "alpha/sub/text.txt"), m_alphaBytes);
        QCOMPARE(test::readFile(home / "beta/keep.txt"), std::string("not restored, not erased"));
    }

    void progressDialogCancelYesClosesOnlyWhenTheWorkerHasEnded() {
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));
        frame.action(ID_FILE_SELECT_ALL)->trigger();
        RegistryLock lock;
        QVERIFY(lock.held());
        bool askedYes = false;
        bool openWhileRunning = false;
        QStringList dialogLog;
        int result = -1;
        test::whenModal<CRestoreSelDialog>([&](CRestoreSelDialog* confirm) {
            test::whenModal<CRestoreProgressDialog>([&](CRestoreProgressDialog* progress) {
                const auto closeOnFailure = qScopeGuard([&lock, progress] {
                    lock.release();
                    test::closeModal(progress);
                });
                connect(progress, &QDialog::finished, progress, [&](int r) { result = r; });
                // Files first; the worker then waits at the first registry key.
                QVERIFY(QTest::qWaitFor([&] { return lines(progress->logList()).size() == 4; }, 20000));
                answerMessage("Question", "Are you sure to exit restore procedure?", QMessageBox::Yes, &askedYes);
                progress->cancelButton()->click();
                openWhileRunning = progress->isVisible() && progress->workerRunning();
                dialogLog = lines(progress->logList());
                lock.release();
                QVERIFY(QTest::qWaitFor([&] { return !progress->isVisible(); }, 20000));
                dialogLog = lines(progress->logList());
            });
            confirm->restoreButton()->click();
        });
        frame.action(ID_FILE_RESTORE_SELECTED)->trigger();
        QVERIFY(askedYes);
        QVERIFY(openWhileRunning);
        QCOMPARE(result, int(QDialog::Rejected));
        // The key in hand when the stop came is finished, the second one is skipped.
        QCOMPARE(dialogLog.size(), 6);
        QCOMPARE(dialogLog[4], "Registry HKEY_CURRENT_USER\\Software\\CvTest\\Gamma has been created");
        QVERIFY2(dialogLog.last().endsWith("; 2 items were not restored"), qPrintable(dialogLog.join('\n')));
        QCOMPARE(test::readFile(m_home->home() / "beta/b.txt"), m_betaBytes);
    }

    void restoreSelectedWithNothingCheckedRefuses() {
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));
        bool refused = false;
        answerMessage("Error", "Please select item to restore!", QMessageBox::Ok, &refused);
        frame.action(ID_FILE_RESTORE_SELECTED)->trigger();
        QVERIFY(refused);
    }

    void wizardOnAMissingArchiveShowsItsMessage() {
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));
        QVERIFY(QFile::remove(m_archive));
        bool shown = false;
        answerMessage("Error", QString("Archive \"%1\" doesn't exist, please check and try again!").arg(m_archive),
                      QMessageBox::Ok, &shown);
        frame.action(ID_FILE_RESTORE)->trigger();
        QVERIFY(shown);
        // No restore ran, so none finished.
        QVERIFY(!lines(frame.logList()).contains(text::kRestoreFinished));
    }

    // A backup that includes the custom items names them in the archive even when there are none; the wizard offers
    // them only when the archive holds some. Closed with Escape before anything ran, it logs no finished restore.
    void wizardOffersCustomItemsOnlyWhenTheArchiveHoldsSome_data() {
        QTest::addColumn<QStringList>("customPaths"); // in the home folder
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("no custom items") << QStringList{} << QStringList{"Beta"};
        QTest::newRow("a custom folder") << QStringList{"gamma"} << QStringList{"Beta", "Custom items"};
    }
    void wizardOffersCustomItemsOnlyWhenTheArchiveHoldsSome() {
        QFETCH(QStringList, customPaths);
        QFETCH(QStringList, offered);
        test::writeFile(m_home->home() / "beta/b.txt", m_betaBytes);
        test::writeFile(m_home->home() / "gamma/g.txt", "gamma");
        CustomItems custom;
        for (const QString& path : customPaths)
            custom.paths.push_back((m_home->home() / path.toStdString()).string());
        QVERIFY(custom.save());
        BackupRequest request;
        request.selected_profiles = {"2"};
        request.include_custom_items = true;
        request.output_path = m_home->str("custom.bk");
        test::RecordingHost host;
        test::runJob(request, {{2, test::makeProfile("Beta", {"%USERPROFILE%/beta"})}}, host);
        QVERIFY2(request.success, host.texts().empty() ? "" : host.texts().back().c_str());

        CMainFrame frame;
        frame.LoadArchive(QString::fromStdString(request.output_path));
        QVERIFY(waitForLoad(frame));
        const QStringList before = lines(frame.logList());
        QStringList listed;
        test::whenModal<CRestoreWizard>([&](CRestoreWizard* wizard) {
            const QTreeWidget* list = wizard->confirmPage()->profileList();
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                listed << list->topLevelItem(i)->text(0);
            QTest::keyClick(wizard, Qt::Key_Escape);
        });
        frame.action(ID_FILE_RESTORE)->trigger();
        QCOMPARE(listed, offered);
        QCOMPARE(lines(frame.logList()), before);
    }

    // The On restore column tells for each row what a restore would do now, in the preview's words; it is filled
    // in by a worker after the load and looked at again after a restore.
    void stateColumnTellsWhatARestoreWouldDo() {
        const auto home = m_home->home();
        test::writeFile(home / "alpha/sub/text.txt", m_alphaBytes);
        test::writeFile(home / "beta/b.txt", "the live version");
        test::setRegString("Software\\CvTest\\Gamma\\One", "Name", "one");
        CMainFrame frame;
        frame.LoadArchive(m_archive);
        QVERIFY(waitForLoad(frame));
        QCOMPARE(frame.tableModel()->headerData(BrowseTableModel::StateColumn, Qt::Horizontal).toString(),
                 QString("On restore"));
        QVERIFY(waitForStates(frame));
        const std::pair<const char*, const char*> expected[] = {
            {"alpha/big.bin", "Create"}, {"alpha/sub/text.txt", "Keep"},
            {"beta/b.txt", "Replace"},   {"gamma/g.txt", "Create"},
            {"\\Gamma", "Keep"},         {"Gamma\\One", "Keep"},
            {"Gamma\\Two", "Create"}};
        for (const auto& [name, state] : expected)
            QVERIFY2(stateText(frame, name) == state, name);
        QCOMPARE(stateText(frame, "beta/b.txt", Qt::ToolTipRole), QString("Would replace (content differs)"));

        const QStringList dialogLog = runRestoreSelected(frame);
        QVERIFY2(dialogLog.last().startsWith("Summary: files: 2 created, 1 replaced, 1 kept, 0 failed"),
                 qPrintable(dialogLog.join('\n')));
        QVERIFY(waitForStates(frame));
        for (const auto& [name, state] : expected)
            QVERIFY2(stateText(frame, name) == "Keep", name);
    }

    void restoreAsksBeforeWritingOutsideTheHomeOrPastTheFreeSpace_data() {
        QTest::addColumn<bool>("selected"); // Restore Selected, else the wizard
        QTest::addColumn<bool>("noRoom");   // more than the file system has free, else outside the home
        QTest::addColumn<bool>("yes");
        QTest::newRow("wizard, outside the home, No") << false << false << false;
        QTest::newRow("wizard, outside the home, Yes") << false << false << true;
        QTest::newRow("selected, outside the home, No") << true << false << false;
        QTest::newRow("selected, outside the home, Yes") << true << false << true;
        QTest::newRow("wizard, no room, No") << false << true << false;
        QTest::newRow("selected, no room, Yes") << true << true << true;
    }

    // Yes goes on, No writes nothing; the question says where and how much, and No is its default.
    void restoreAsksBeforeWritingOutsideTheHomeOrPastTheFreeSpace() {
        QFETCH(bool, selected);
        QFETCH(bool, noRoom);
        QFETCH(bool, yes);
        const std::filesystem::path folder = noRoom ? m_home->home() / "small" : m_home->root() / "elsewhere";
        const std::filesystem::path target = folder / "o.bin";
        const std::string content(400 * 1024, 'o');
        test::writeFile(target, content);
        const QString archive = QString::fromStdString(m_home->str("asks.bk"));
        QVERIFY(test::writeArchive(archive.toStdString(), {{1, test::makeProfile("Out", {folder.string()})}}));
        std::filesystem::remove_all(folder);
        std::optional<test::SmallDisk> disk;
        if (noRoom) {
            disk.emplace(folder, "size=256k");
            if (!disk->mounted())
                QSKIP("needs root to mount a small tmpfs");
        }
        CMainFrame frame;
        frame.LoadArchive(archive);
        QVERIFY(waitForLoad(frame));

        QString question;
        bool defaultNo = false;
        const auto asked = test::whenModal<QMessageBox>([&](QMessageBox* box) {
            question = box->windowTitle() + "|" + box->text();
            defaultNo = box->defaultButton() == box->button(QMessageBox::No);
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        const QStringList log = selected ? runRestoreSelected(frame) : runWizard(frame, {0});
        QVERIFY(*asked);
        QVERIFY(defaultNo);
        QVERIFY2(question.startsWith("Question|") && question.endsWith("\n\nRestore anyway?"), qPrintable(question));
        if (noRoom)
            QVERIFY2(question.contains("Not enough free space: it writes 400.0 KiB (409,600 bytes) to the file system "
                                       "of " +
                                       QString::fromStdString(folder.string()) + ", which has only "),
                     qPrintable(question));
        else
            QVERIFY2(question.contains("This restore writes outside your home folder:\n    " +
                                       QString::fromStdString(target.string())),
                     qPrintable(question));
        const QString declined =
            QString("Nothing was restored: ") +
            (noRoom ? "there is not enough free space!" : "writing outside the home folder was not allowed!");
        QCOMPARE(log.contains(declined), !yes);
        if (!yes)
            QVERIFY(!std::filesystem::exists(target));
        else if (!noRoom)
            QCOMPARE(test::readFile(target), content);
        else
            QVERIFY2(log.filter("1 failed").size() == 1, qPrintable(log.join('\n')));
    }
};

QTEST_MAIN(TestCofferviewRestore)
#include "test_cofferview_restore.moc"
