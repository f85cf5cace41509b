// The archive browser's history of a folder: the time-stamped archives of real backups in time order, and the
// one chosen loaded into the main window.
#include "cofferview/history_dialog.h"
#include "cofferview/main_frame.h"
#include "cofferview_fixture.h"
#include "desktop/themed_icon.h"

#include <QSignalSpy>

using namespace sb;
using namespace sb::cofferview;
using sb::test::WindowHome;

class TestCofferviewHistory : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WindowHome> m_home;
    std::filesystem::path m_folder;

private slots:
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
        QVERIFY(test::writeArchive((m_folder / "2013-1-9_21-0-0.bk").string(),
                                   {{1, test::makeProfile("Docs", {"%USERPROFILE%/docs"})},
                                    {2, test::makeProfile("Mail", {"%USERPROFILE%/mail"})}}));
        test::writeFile(m_folder / "2013-1-11_9-0-0.bk", "no archive");
        test::writeFile(m_folder / "notes.txt", "mine");
    }
    void cleanup() { m_home.reset(); }

    void listsTheArchivesInTimeOrderNewestChosen() {
        CHistoryDialog dialog(QString::fromStdString(m_folder.string()));
        QTreeWidget* list = dialog.list();
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("2013-01-09 21:00:00"));
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("2"));
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("Docs, Mail"));
        QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("2013-01-10 09:00:00"));
        QCOMPARE(list->currentItem(), list->topLevelItem(1));
        list->setCurrentItem(list->topLevelItem(0));
        dialog.accept();
        QCOMPARE(dialog.chosenPath(), QString::fromStdString((m_folder / "2013-1-9_21-0-0.bk").string()));

        CHistoryDialog missing(QString::fromStdString((m_folder / "gone").string()));
        QCOMPARE(missing.list()->topLevelItemCount(), 0);
        QVERIFY(missing.folderLabel()->text().contains(QStringLiteral("cannot read the folder")));
        QVERIFY(!missing.openButton()->isEnabled());
    }

    void theMainWindowLoadsTheArchiveChosenFromTheHistoryOfItsFolder() {
        // Loaded as a dropped or opened file is: a path on the command line would offer the restore wizard.
        CMainFrame frame(QString{});
        frame.LoadArchive(QString::fromStdString((m_folder / "2013-1-10_9-0-0.bk").string()));
        QVERIFY(QTest::qWaitFor([&] { return !frame.model().loading(); }, 20000));
        test::whenModal<CHistoryDialog>([](CHistoryDialog* dialog) {
            dialog->list()->setCurrentItem(dialog->list()->topLevelItem(0));
            dialog->accept();
        });
        frame.action(ID_FILE_HISTORY)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(frame.model().currentArchivePath()),
                                  QString::fromStdString((m_folder / "2013-1-9_21-0-0.bk").string()), 20000);
        QVERIFY(QTest::qWaitFor([&] { return !frame.model().loading(); }, 20000));
        QCOMPARE(frame.model().rows().size(), std::size_t(2));
    }
};

QTEST_MAIN(TestCofferviewHistory)
#include "test_cofferview_history.moc"
