// The log list that the windows' log panes and saved logs come from: a line that comes from an archive is shown,
// never obeyed, in the list and in the file saved from it.
#include "desktop/log_list.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

using sb::desktop::LogList;

class TestLogList : public QObject {
    Q_OBJECT

private slots:
    void linesAreEscapedAndNeverCutAtANul_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const auto raw = [](const std::string& bytes) { return QString::fromStdString(bytes); };
        QTest::newRow("right-to-left override")
            << raw("invoice\xe2\x80\xaetxt.exe") << QString("invoice\\xe2\\x80\\xaetxt.exe");
        QTest::newRow("line break") << raw("Profile changed: Evil\necho INJECTED-LINE")
                                    << QString("Profile changed: Evil\\x0aecho INJECTED-LINE");
        QTest::newRow("terminal escapes")
            << raw("\x1b]0;title\x07\x1b[31mred\r") << QString("\\x1b]0;title\\x07\\x1b[31mred\\x0d");
        QTest::newRow("NUL") << raw(std::string("before\0after", 12)) << QString("before\\x00after");
        QTest::newRow("ordinary text") << raw("C:\\path 100% \xc3\xa9t\xc3\xa9")
                                       << raw("C:\\path 100% \xc3\xa9t\xc3\xa9");
    }

    void linesAreEscapedAndNeverCutAtANul() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        LogList list(120);
        list.addLine(QStringLiteral("first"));
        list.addLine(text);
        QCOMPARE(list.textAt(1), shown);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saved.log"));
        QVERIFY(list.saveTo(path, QStringLiteral(", ")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 3); // two lines and the empty rest after the last line end
        QVERIFY(lines[1].endsWith(", " + shown.toUtf8() + "\r"));
    }

    // A worker's burst of lines reaches the view as one insertion once the window's thread gets to it, however
    // many lines it holds: one insertion a line made a long restore's log cost the square of its length.
    void aBurstOfLinesIsShownInOneInsertion() {
        LogList list(120);
        QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
        std::vector<sb::desktop::LogFeed::Line> burst;
        for (int i = 0; i < 500; ++i)
            burst.push_back({0, QString::number(i)});
        list.addLine(QStringLiteral("first"));
        list.addLines(burst);
        for (int i = 0; i < 499; ++i)
            list.addLine(QString::number(500 + i));
        QCOMPARE(list.lineCount(), 1000);
        QCOMPARE(list.textAt(999), QString("998"));
        QCOMPARE(list.model()->rowCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(list.model()->rowCount(), 1000);
        QCOMPARE(inserted.count(), 1);
        list.addLine(QStringLiteral("last"));
        QTRY_COMPARE(inserted.count(), 2);
        QCOMPARE(list.model()->index(1000, 1).data().toString(), QString("last"));
    }

    // Lines that keep coming, each in an event-loop pass of its own (a restore worker that the window keeps up
    // with), are shown a few times a second rather than once a pass: every insertion lays the list out and
    // repaints it, which made a window's restore cost far more than the restore itself.
    void linesArrivingPassAfterPassAreShownAFewTimesASecond() {
        LogList list(120);
        list.show();
        QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 300; ++i) {
            list.addLine(QString::number(i));
            QCoreApplication::processEvents();
        }
        const qint64 spent = clock.elapsed();
        const qint64 shows = inserted.count();
        // The first line shows at once; every later insertion waits for kShowEveryMs after the one before.
        QVERIFY2(shows >= 1 && shows <= 2 + spent / LogList::kShowEveryMs,
                 qPrintable(QStringLiteral("%1 insertions in %2 ms").arg(shows).arg(spent)));
        QTRY_COMPARE(list.shownCount(), 300);
        QCOMPARE(list.model()->index(299, 1).data().toString(), QString("299"));
    }

    // A feed queues one take for the window however many lines a worker adds before the window takes them.
    void aFeedAsksForOneTakeABatch() {
        sb::desktop::LogFeed feed;
        QVERIFY(feed.add(1, QStringLiteral("a")));
        QVERIFY(!feed.add(2, QStringLiteral("b")));
        const auto taken = feed.take();
        QCOMPARE(taken.size(), std::size_t(2));
        QCOMPARE(taken[1].image, 2);
        QCOMPARE(taken[1].text, QString("b"));
        QVERIFY(feed.add(3, QStringLiteral("c")));
        QCOMPARE(feed.take().size(), std::size_t(1));
    }

    // A worker that keeps logging while the window keeps up with it queues one call at the start, not one a line
    // (each woke the window's thread): the log takes the lines that come meanwhile by itself, in order, and hands
    // the turn back once none came, so the next line asks for a call again.
    void aLogTakesAFeedByItselfWhileLinesKeepComing() {
        LogList list(120);
        auto feed = std::make_shared<sb::desktop::LogFeed>();
        int calls = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 300; ++i) {
            if (feed->add(i % 2, QString::number(i))) {
                ++calls;
                QMetaObject::invokeMethod(
                    &list, [&list, feed] { list.takeFrom(feed); }, Qt::QueuedConnection);
            }
            QCoreApplication::processEvents();
        }
        const qint64 spent = clock.elapsed();
        // A further call needs a take that found nothing, a whole kShowEveryMs after the one before.
        QVERIFY2(calls >= 1 && calls <= 1 + spent / LogList::kShowEveryMs,
                 qPrintable(QStringLiteral("%1 calls in %2 ms").arg(calls).arg(spent)));
        QTRY_COMPARE(list.shownCount(), 300);
        for (int i = 0; i < 300; ++i)
            QCOMPARE(list.textAt(i), QString::number(i));
        QCOMPARE(list.model()->index(299, 0).data(Qt::UserRole).toInt(), 1);
        QTRY_VERIFY(!feed->takeDue());
        QVERIFY(feed->add(0, QStringLiteral("later")));
    }
};

QTEST_MAIN(TestLogList)
#include "test_log_list.moc"
