// The scheduler sheet against a real stowboxsch on a test socket, and against a recording server where the exact
// lines matter.
#define STOWBOX_SCHEDULER_EXE STOWBOX_BIN_DIR "/stowboxsch"

#include "stowbox/scheduler/scheduler_sheet.h"

#include "backup/custom_items.h"
#include "common/util.h"
#include "platform/settings.h"
#include "scheduler_service/service_process.h"
#include "stowbox/dialog_test_support.h"
#include "stowbox/dialogs/profile_dialogs.h"
#include "support/loopback_server.h"

#include <QDialogButtonBox>
#include <QSignalSpy>
#include <QTest>

#include <boost/asio/post.hpp>

#include <mutex>

using namespace sb;
using namespace sb::gui;
using sb::test::DialogSandbox;
using sb::test::ModalWatcher;
using sb::test::ScopedEnv;

namespace {

// Default rows for an items request. The Items list shows each row without its "ret:path=" or
// "ret:reg=" prefix, and the sheet sends it back as "set:path=" or "set:reg=".
const std::vector<std::string> kTwoItems = {"ret:path=/data/notes|Notes",
                                            "ret:reg=HKEY_CURRENT_USER;Software\\Z|Registry"};

// A server that records every line and answers an items request with its rows (two by default). A held list
// sends its first row at once and the rest only on releaseItems(), as a slow service would.
class RecordingService {
public:
    // With no settings given, a settings request is recorded but gets no reply, so the time page
    // keeps whatever was typed into it. The handler is set before start() so that no line arrives
    // unhandled.
    explicit RecordingService(std::vector<std::string> settings = {}, std::vector<std::string> items = kTwoItems,
                              bool holdItems = false)
        : m_settings(std::move(settings))
        , m_items(std::move(items))
        , m_holdItems(holdItems) {
        // Runs on the server's thread. Only m_lines is shared with the test thread, so only it is
        // locked; the reply data is const.
        m_server.server().set_line_handler([this](x::session& s, const std::string& line) {
            {
                // The lock covers only the recording, so replies are sent without holding it.
                std::lock_guard lock(m_mutex);
                m_lines.push_back(line);
            }
            if (line == "request:req_settings" && !m_settings.empty()) {
                for (const std::string& reply : m_settings)
                    s.send(reply);
                s.send("request:req_end");
            }
            // An items request that is not held gets every row and the end at once. A held one
            // gets only the first row, and with an empty list it gets nothing until releaseItems,
            // which then sends just the end.
            if (line == "request:req_items") {
                if (!m_holdItems)
                    return sendItems(s, 0);
                if (!m_items.empty())
                    s.send(m_items.front());
                // Keeping a shared pointer keeps the session alive after the handler returns, so
                // that releaseItems can still write to it.
                m_heldSession = s.shared_from_this();
            }
        });
        m_server.start();
    }
    // A held session goes while the server's I/O context, which its socket belongs to, is still there.
    ~RecordingService() {
        m_server.stop();
        m_heldSession.reset();
    }
    const std::string& socket() const { return m_server.socket(); }
    // Sends the rest of a held list with its end.
    void releaseItems() {
        // Posted to the server's I/O context so that m_heldSession is read on the server's thread.
        // Starting at index 1 skips the row that was already sent. If no items request has arrived
        // yet, nothing is sent.
        boost::asio::post(m_server.io(), [this] {
            if (m_heldSession)
                sendItems(*m_heldSession, 1);
        });
    }
    // Every line received so far, sorted: the two pages' connections may reach the server in either order.
    QStringList sortedLines() {
        QStringList out = lines();
        out.sort();
        return out;
    }
    // Copies the bytes unchanged. lines() decodes each line as UTF-8, so a line holding other
    // bytes would not compare equal there; the non-UTF-8 folder test therefore uses this.
    std::vector<std::string> rawLines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    QStringList lines() {
        std::lock_guard lock(m_mutex);
        QStringList out;
        for (const auto& l : m_lines)
            out << QString::fromStdString(l);
        return out;
    }
    // Lets a slot drop the two requests sent on opening and compare only what a later accept
    // sends.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    // Sends rows from index from, then "request:req_end_str", the items end; settings replies end
    // with "request:req_end" instead.
    void sendItems(x::session& s, std::size_t from) {
        for (std::size_t i = from; i < m_items.size(); ++i)
            s.send(m_items[i]);
        s.send("request:req_end_str");
    }

    const std::vector<std::string> m_settings;
    const std::vector<std::string> m_items;
    const bool m_holdItems;
    std::shared_ptr<x::session> m_heldSession; // touched on the server's thread only
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    sb::test::LoopbackServer m_server; // last: its thread stops before the members it uses go
};

// The two requests a shown sheet sends on opening, one per page, in sorted order for comparison
// with sortedLines.
const QStringList kBothRequests = {"request:req_items", "request:req_settings"};

// A real stowboxsch in the sandbox's home on a socket of its own, which the pages of this process use.
class RunningService : public sb::test::ServiceProcess {
public:
    // The base class is built first, so socket() is usable when the environment variable is set.
    // The variable stays set for the service's lifetime, so every sheet built in the slot connects
    // to this service.
    explicit RunningService(const DialogSandbox& box)
        : ServiceProcess(box.home().string())
        , m_socketEnv("STOWBOX_SCHEDULER_SOCKET", socket()) {
        start();
        // The result is kept, not asserted, and the slot checks it with QVERIFY2 together with
        // errors().
        m_ready = waitReady();
    }
    bool ready() const { return m_ready; }

private:
    ScopedEnv m_socketEnv;
    bool m_ready = false;
};

// The rows as the list shows them: item and app, joined as the service would carry them.
QStringList itemTexts(const QTreeView* list) {
    // Joins column 0 (item) and column 1 (app) with "|", giving for example "/data/notes|Notes".
    const QAbstractItemModel* model = list->model();
    QStringList rows;
    for (int i = 0; i < model->rowCount(); ++i)
        rows << model->index(i, 0).data().toString() + "|" + model->index(i, 1).data().toString();
    return rows;
}

int rowCount(const QTreeView* list) {
    return list->model()->rowCount();
}

// The day texts in shown order, for example "Day 31", without sorting.
QStringList dayTexts(const QListWidget* list) {
    QStringList days;
    for (int i = 0; i < list->count(); ++i)
        days << list->item(i)->text();
    return days;
}

// The lines of the Items page's connection, in the order sent.
QStringList itemLinesOf(const QStringList& lines) {
    // Keeps the clear request and the path and registry lines in their received order; every other
    // line belongs to the time page. Profile lines are not matched, so only lists of paths and
    // registry keys can be checked with it.
    QStringList items;
    for (const QString& line : lines) {
        if (line == "request:req_clr_str" || line.startsWith("set:path=") || line.startsWith("set:reg="))
            items << line;
    }
    return items;
}

// True when each wanted line appears somewhere in lines; order and repeats are ignored, and an
// empty wanted list gives true.
bool holdsAll(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    for (const auto& w : wanted) {
        if (std::find(lines.begin(), lines.end(), w) == lines.end())
            return false;
    }
    return true;
}

// What the service holds, asked over a plain connection until the answer holds every line wanted: the service
// may serve this connection before it has read all that the sheet's connection sent.
std::vector<std::string> serviceLines(const std::string& socket, const std::string& request, const std::string& end,
                                      const std::vector<std::string>& wanted) {
    // Opens a new connection on each of up to 100 tries, 50 ms apart, which is about five seconds.
    // The last answer is returned even if it is incomplete, so the caller's check fails with it in
    // view. A failed try leaves the previous answer in lines.
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 100; ++attempt) {
        sb::test::LineClient client(socket);
        // The service reads whole lines, so the request carries its newline.
        if (client.connected() && client.send(request + "\n"))
            lines = client.readUntil(end);
        if (holdsAll(lines, wanted))
            break;
        // qWait keeps the event loop running while waiting.
        QTest::qWait(50);
    }
    return lines;
}

} // namespace

class TestSchedulerPages : public QObject {
    Q_OBJECT

private slots:
    // Runs against a real service, so the stored timetable is read back over a separate connection
    // instead of being taken from what the sheet sent.
    void timePageShowsAResetServiceAndStoresTheNewTimetable() {
        DialogSandbox box;
        RunningService service(box);
        QVERIFY2(service.ready(), service.errors().c_str());
        const std::string socket = service.socket();

        ProfileCatalogue catalogue;
        CSchedulerSheet sheet(catalogue);
        CSchedulerPage_Time* page = sheet.timePage();
        // Counts each time settings are shown: once when they arrive on opening, and once more
        // after a reset.
        QSignalSpy shown(page, &CSchedulerPage_Time::settingsShown);
        sheet.show();
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);

        ModalWatcher watcher;
        // Yes answers the reset question, which makes the page show the service's reset settings,
        // hence the second emission.
        watcher.answer(QMessageBox::Yes);
        page->resetButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 10000);
        QCOMPARE(watcher.seen().size(), std::size_t(1));
        QCOMPARE(watcher.seen()[0].caption, QStringLiteral("Warning"));
        QCOMPARE(watcher.seen()[0].icon, QMessageBox::Question);
        // After the reset the page shows the service's defaults: scheduling off, hourly every
        // hour, start "0:0", every weekday, all 31 month days and no output folder.
        QVERIFY(!page->enableBox()->isChecked());
        QVERIFY(page->radio(0)->isChecked());
        QCOMPARE(page->hours()->value(), 1);
        QCOMPARE(page->startTime()->text(), QStringLiteral("0:0"));
        for (int d = 0; d < 7; ++d)
            QVERIFY(page->weekday(d)->isChecked());
        QCOMPARE(page->monthDays()->count(), 31);
        QCOMPARE(page->monthDays()->item(30)->text(), QStringLiteral("Day 31"));
        QVERIFY(page->outputFolder()->text().isEmpty());
        // While scheduling is off, only the enable box and the reset button stay enabled.
        QVERIFY(!page->radio(0)->isEnabled() && !page->hours()->isEnabled() && !page->outputFolder()->isEnabled());
        QVERIFY(page->enableBox()->isEnabled() && page->resetButton()->isEnabled());

        // Enabling follows the box and the radio buttons.
        page->enableBox()->click();
        // Radio 0 (hourly) is selected, so after enabling the hours box is live and the weekday
        // boxes are not. Choosing radio 3 (monthly) moves the live control to the month days.
        QVERIFY(page->radio(3)->isEnabled() && page->hours()->isEnabled() && !page->weekday(0)->isEnabled());
        page->radio(3)->click();
        QVERIFY(!page->hours()->isEnabled() && page->monthDays()->isEnabled() && page->outputFolder()->isEnabled());
        // Starting from an empty list, days keep the order in which they were added, and a
        // repeated day is refused with a message.
        page->monthDays()->clear();
        QVERIFY(page->addDay(31));
        QVERIFY(page->addDay(1));
        QVERIFY(page->addDay(15));
        QVERIFY(!page->addDay(15));
        QCOMPARE(watcher.texts().last(), QString::fromUtf8(scheduler_text::kDayExists));
        QCOMPARE(dayTexts(page->monthDays()), (QStringList{"Day 31", "Day 1", "Day 15"}));
        // Typed with leading zeros, read back as "7:5" further down.
        page->startTime()->setText(QStringLiteral("07:05"));
        std::filesystem::create_directories(box.str("out"));
        page->outputFolder()->setText(QString::fromStdString(box.str("out")));
        // Incremental mode relabels the output field as an archive path, and turning it off again
        // restores the folder label.
        page->incrementalBox()->click();
        QCOMPARE(page->outputLabel()->text(), QString::fromUtf8(scheduler_text::kArchivePathLabel));
        page->incrementalBox()->click();
        QCOMPARE(page->outputLabel()->text(), QString::fromUtf8(scheduler_text::kOutputFolderLabel));
        sb::test::savePicture(&sheet, QStringLiteral("scheduler_sheet.png"));

        // The service holds no items: OK says so although the Items tab was never opened, shows that tab, and
        // saves nothing.
        sheet.accept();
        // Up to 10 s is allowed because the refusal comes only after the sheet has the service's
        // items, which it asks for itself.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.texts().last(), QString::fromUtf8(scheduler_text::kNoItems), 10000);
        QCOMPARE(watcher.seen().back().caption, QStringLiteral("Error"));
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.tabs()->currentWidget(), sheet.itemsPage());
        // The settings read back still say enable=false, so the refused OK stored nothing.
        QVERIFY(holdsAll(serviceLines(socket, "request:req_settings", "request:req_end", {"ret:enable=false"}),
                         {"ret:enable=false"}));

        // A custom path is stored on disk and then added with no profile ids, so the list holds
        // one item and OK can save.
        CustomItems custom;
        custom.paths = {box.str("out")};
        QVERIFY(custom.save());
        sheet.itemsPage()->addProfiles({}, true);
        sheet.accept();
        QCOMPARE(sheet.result(), int(QDialog::Accepted));

        // Days 31, 1 and 15 come back as "0;14;30;": each day minus one, sorted.
        const std::vector<std::string> wanted = {
            "ret:enable=true",      "ret:scheduler_type=monthly",          "ret:start_time=7:5",
            "ret:monthly=0;14;30;", "ret:output_folder=" + box.str("out"), "ret:incremental=false"};
        QVERIFY(holdsAll(serviceLines(socket, "request:req_settings", "request:req_end", wanted), wanted));
        // A custom path comes back labelled "Custom item".
        const std::string item = "ret:path=" + box.str("out") + "|Custom item";
        QVERIFY(holdsAll(serviceLines(socket, "request:req_items", "request:req_end_str", {item}), {item}));
    }

    // Column type is the radio index 0 to 3, while 5 and 6 select the out-of-range cases. An empty
    // message means validate returned nothing.
    void timePageValidation_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("message");
        QTest::newRow("7:5") << "7:5" << 0 << "/out" << true << "";
        QTest::newRow("07:05") << "07:05" << 0 << "/out" << true << "";
        QTest::newRow("24:00") << "24:00" << 0 << "/out" << true << x::msg_invalid_hour;
        QTest::newRow("7:60") << "7:60" << 0 << "/out" << true << x::msg_invalid_minute;
        QTest::newRow("7.05") << "7.05" << 0 << "/out" << true << x::msg_invalid_start;
        QTest::newRow("blank before") << " 7:05" << 0 << "/out" << true << x::msg_invalid_start;
        QTest::newRow("weekly, no day") << "7:05" << 2 << "/out" << true << x::msg_no_weekday;
        // A missing weekday is reported even when scheduling is off.
        QTest::newRow("weekly, no day, disabled") << "7:05" << 2 << "/out" << false << x::msg_no_weekday;
        QTest::newRow("monthly, no day") << "7:05" << 3 << "/out" << true << x::msg_no_month_day;
        // The output check comes before the start time: "x" is not a valid time, yet the empty
        // output is what gets reported.
        QTest::newRow("no output before a bad time") << "x" << 0 << "" << true << x::msg_output_empty;
        QTest::newRow("output with a line break") << "7:05" << 0 << "/a\nb" << true << x::msg_output_line_break;
        QTest::newRow("hours out of range") << "7:05" << 5 << "/out" << true << x::msg_hours_range;
        QTest::newRow("days out of range") << "7:05" << 6 << "/out" << true << x::msg_days_range;
    }
    void timePageValidation() {
        QFETCH(QString, start);
        QFETCH(int, type);
        QFETCH(QString, output);
        QFETCH(bool, enable);
        QFETCH(QString, message);
        // Built alone, with no sheet or service, so that only validate's rules are exercised.
        CSchedulerPage_Time page;
        page.enableBox()->setChecked(enable);
        // Both counts are valid unless a case changes them, so that only the condition under test
        // can fail.
        page.hours()->setValue(1);
        page.days()->setValue(1);
        if (type == 5) { // hourly with 0 hours
            page.radio(0)->setChecked(true);
            page.hours()->setValue(0);
        } else if (type == 6) { // daily with 101 days
            page.radio(1)->setChecked(true);
            page.days()->setValue(101);
        } else {
            page.radio(type)->setChecked(true);
        }
        page.startTime()->setText(start);
        page.outputFolder()->setText(output);
        QCOMPARE(page.validate().value_or(QString()), message);
    }

    // Exact lines matter here, so a recording server stands in for the service.
    void sheetSendsExactlyTheLinesOfEachShownPage() {
        RecordingService recorder;
        ScopedEnv socketEnv("STOWBOX_SCHEDULER_SOCKET", recorder.socket());
        ProfileCatalogue catalogue;
        {
            // The Items tab is never opened: the list is asked for, but nothing about items is sent.
            CSchedulerSheet sheet(catalogue);
            QSignalSpy items(sheet.itemsPage(), &CSchedulerPage_Items::itemsShown);
            sheet.show();
            // Both requests arrive on opening. The recorder sends no settings, while the items
            // request gets kTwoItems.
            QTRY_COMPARE(recorder.sortedLines(), kBothRequests);
            QTRY_COMPARE(items.size(), 1);
            // Drops the opening requests so that only what accept sends is compared.
            recorder.clear();
            CSchedulerPage_Time* page = sheet.timePage();
            page->enableBox()->click();
            page->radio(2)->click();
            // Weekdays 0 and 3 come out as "mon;thr;". Hours and days are sent too even though
            // weekly is chosen.
            page->weekday(0)->setChecked(true);
            page->weekday(3)->setChecked(true);
            page->startTime()->setText(QStringLiteral("21:30"));
            page->hours()->setValue(4);
            page->days()->setValue(2);
            page->outputFolder()->setText(QStringLiteral("/tmp"));
            sheet.accept();
            QCOMPARE(sheet.result(), int(QDialog::Accepted));
        }
        // Checked after the sheet is destroyed at the end of the block, with QTRY waiting for
        // lines still in flight. There are 16 settings lines and then the end: 17 in all. An empty
        // day list is sent as "set:monthly" with no "=", and no item lines appear.
        QTRY_COMPARE(recorder.lines(),
                     (QStringList{"set:enable=true", "set:scheduler_type=weekly", "set:start_time=21:30",
                                  "set:hourly=4", "set:daily=2", "set:weekly=mon;thr;", "set:monthly",
                                  "set:output_folder=/tmp", "set:incremental=false", "set:keep_last=0",
                                  "set:keep_daily=0", "set:keep_weekly=0", "set:keep_monthly=0", "set:copy_to",
                                  "set:prune_remote=false", "set:notify_success=false", "request:req_end"}));
        recorder.clear();
        {
            CSchedulerSheet sheet(catalogue);
            QSignalSpy items(sheet.itemsPage(), &CSchedulerPage_Items::itemsShown);
            sheet.show();
            // The recorder answers no settings, so these typed values are what validation sees.
            sheet.timePage()->outputFolder()->setText(QStringLiteral("/tmp"));
            sheet.timePage()->startTime()->setText(QStringLiteral("1:2"));
            sheet.timePage()->hours()->setValue(1);
            // Opening the Items tab is what makes the list one that is sent back on accept.
            sheet.tabs()->setCurrentWidget(sheet.itemsPage());
            QTRY_COMPARE(items.size(), 1);
            QTRY_COMPARE(itemTexts(sheet.itemsPage()->list()),
                         (QStringList{"/data/notes|Notes", "HKEY_CURRENT_USER;Software\\Z|Registry"}));
            recorder.clear();
            sheet.accept();
        }
        // The nine settings with their end and the item list, each in order on its own connection (the two
        // connections' lines may reach the server interleaved).
        QTRY_COMPARE(recorder.lines().size(), 20);
        // Three item lines plus 17 time-page lines make the 20. removeOne takes out one copy per
        // item line, leaving the time page's lines in order.
        const QStringList itemLines = itemLinesOf(recorder.lines());
        QStringList timeLines = recorder.lines();
        for (const QString& line : itemLines)
            timeLines.removeOne(line);
        QCOMPARE(itemLines, (QStringList{"request:req_clr_str", "set:path=/data/notes|Notes",
                                         "set:reg=HKEY_CURRENT_USER;Software\\Z|Registry"}));
        QCOMPARE(timeLines.size(), 17);
        // Scheduling was never switched on in this sheet, so enable goes out as false.
        QCOMPARE(timeLines.first(), QStringLiteral("set:enable=false"));
        QCOMPARE(timeLines.last(), QStringLiteral("request:req_end"));
    }

    // An output folder whose name is not UTF-8 cannot be shown as it is; left unchanged on the page, it goes back
    // to the service byte for byte, and a folder the user types replaces it.
    void timePageSendsAFolderNameThatIsNotUtf8BackAsItCame() {
        // The folder exists: the sheet saves only an output that can take archives.
        sb::test::TempDir out;
        // The literal is split in two because a hex escape consumes every hex digit after it, and
        // the next letter would count as one.
        const std::string folder = out.str("b\xE4"
                                           "ckups/\xFF");
        std::filesystem::create_directories(folder);
        const std::vector<std::string> settings{"ret:enable=true",      "ret:scheduler_type=daily",
                                                "ret:start_time=7:5",   "ret:hourly=1",
                                                "ret:daily=1",          "ret:weekly=",
                                                "ret:monthly=0;",       "ret:output_folder=" + folder,
                                                "ret:incremental=false"};
        ProfileCatalogue catalogue;
        // The first round leaves the folder as shown, and the second replaces it with a typed one.
        for (const bool typed : {false, true}) {
            // A new recorder each round, answering with the settings that carry the folder.
            RecordingService recorder(settings);
            ScopedEnv socketEnv("STOWBOX_SCHEDULER_SOCKET", recorder.socket());
            {
                CSchedulerSheet sheet(catalogue);
                QSignalSpy shown(sheet.timePage(), &CSchedulerPage_Time::settingsShown);
                QSignalSpy items(sheet.itemsPage(), &CSchedulerPage_Items::itemsShown);
                sheet.show();
                QTRY_COMPARE(shown.size(), 1);
                QTRY_COMPARE(items.size(), 1);
                // Something is shown for the folder even though its bytes are not UTF-8.
                QVERIFY(!sheet.timePage()->outputFolder()->text().isEmpty());
                if (typed)
                    sheet.timePage()->outputFolder()->setText(QStringLiteral("/tmp"));
                sheet.accept();
                QCOMPARE(sheet.result(), int(QDialog::Accepted));
            }
            // The settings end comes last, so once it is recorded the output line is there too.
            // Both checks use rawLines to compare bytes.
            QTRY_VERIFY(holdsAll(recorder.rawLines(), {"request:req_end"}));
            const std::string sent = typed ? "set:output_folder=/tmp" : "set:output_folder=" + folder;
            QVERIFY2(holdsAll(recorder.rawLines(), {sent}), sent.c_str());
        }
    }

    // The keep rule, the off-site copy and the success notice come from the service, are shown, and go back as
    // changed; a location that is no rclone remote is refused like any other input of the page.
    void timePageShowsAndSendsWhatHappensAfterARun() {
        // keep_daily, keep_monthly and notify_success are absent, so they show as 0, 0 and
        // unchecked.
        const std::vector<std::string> settings{"ret:enable=true",       "ret:scheduler_type=daily",
                                                "ret:start_time=7:5",    "ret:hourly=1",
                                                "ret:daily=1",           "ret:weekly=",
                                                "ret:monthly=0;",        "ret:output_folder=/tmp",
                                                "ret:incremental=false", "ret:keep_last=2",
                                                "ret:keep_weekly=4",     "ret:copy_to=offsite:sb",
                                                "ret:prune_remote=true"};
        RecordingService recorder(settings);
        ScopedEnv socketEnv("STOWBOX_SCHEDULER_SOCKET", recorder.socket());
        sb::test::TempDir appdata;
        // APPDATA points at a temporary folder, so the page reads the last run from the state file
        // written there, whose lines end in CR LF.
        ScopedEnv appdataEnv("APPDATA", appdata.str());
        sb::test::writeFile(appdata.path() / "stowbox/scheduler_state.dat",
                            "last_start=2024-04-02 10:00:00\r\nlast_archive=/srv/out/2024-4-2_10-0-0.bk\r\n"
                            "last_result=done\r\nlast_size=2048\r\nlast_copy=offsite:sb/2024-4-2_10-0-0.bk\r\n");
        ProfileCatalogue catalogue;
        {
            CSchedulerSheet sheet(catalogue);
            QSignalSpy shown(sheet.timePage(), &CSchedulerPage_Time::settingsShown);
            QSignalSpy items(sheet.itemsPage(), &CSchedulerPage_Items::itemsShown);
            sheet.show();
            QTRY_COMPARE(shown.size(), 1);
            QTRY_COMPARE(items.size(), 1);
            CSchedulerPage_Time* page = sheet.timePage();
            // keepEdit indexes 0 to 3 are last, daily, weekly and monthly, matching the keep_
            // lines sent below.
            QCOMPARE(page->keepEdit(0)->value(), 2);
            QCOMPARE(page->keepEdit(2)->value(), 4);
            QCOMPARE(page->copyTo()->text(), QStringLiteral("offsite:sb"));
            QVERIFY(page->pruneRemoteBox()->isChecked());
            QVERIFY(!page->notifySuccessBox()->isChecked());
            // The label joins the start and result, the archive with its size passed through
            // humanSize, and the copy, on three lines.
            QCOMPARE(
                page->lastRunLabel()->text(),
                QString::fromStdString("Last run: 2024-04-02 10:00:00, done\nArchive: /srv/out/2024-4-2_10-0-0.bk (" +
                                       sb::humanSize(2048) + ")\nCopy: offsite:sb/2024-4-2_10-0-0.bk"));

            // A location that is not a remote is refused by validate, before accept is tried.
            page->copyTo()->setText(QStringLiteral("/not/a/remote"));
            QCOMPARE(page->validate().value_or(QString()), QString::fromUtf8(x::msg_copy_to_invalid));
            page->copyTo()->setText(QStringLiteral("offsite:stowbox"));
            page->keepEdit(1)->setValue(7);
            page->notifySuccessBox()->setChecked(true);
            sheet.accept();
            QCOMPARE(sheet.result(), int(QDialog::Accepted));
        }
        QTRY_VERIFY(holdsAll(recorder.rawLines(), {"request:req_end"}));
        // Only keep_daily and notify_success were changed, yet every keep value, the copy and
        // prune go back.
        QVERIFY(holdsAll(recorder.rawLines(),
                         {"set:keep_last=2", "set:keep_daily=7", "set:keep_weekly=4", "set:keep_monthly=0",
                          "set:copy_to=offsite:stowbox", "set:prune_remote=true", "set:notify_success=true"}));
    }

    // Runs against a real service, which starts with no items, so its stored list is read back
    // afterwards.
    void itemsPageAddsEachItemOnceAndStoresTheListInOrder() {
        DialogSandbox box;
        RunningService service(box);
        QVERIFY2(service.ready(), service.errors().c_str());
        const std::string socket = service.socket();
        ProfileCatalogue catalogue;
        // Profile 1 is Docs, with two paths and a registry key, and profile 2 is "Bad|Name". Ids
        // follow the order of addition.
        box.runScript(catalogue, R"(
            local docs = profile_add("Docs", "", "")
            path_add(docs, "%USERPROFILE%/docs")
            path_add(docs, "%USERPROFILE%/notes")
            reg_add(docs, 1, "Software\\Docs")
            local bad = profile_add("Bad|Name", "", "")
            path_add(bad, "%USERPROFILE%/bad")
        )");
        // The first custom path has the same text as one of Docs' paths, yet it still becomes an
        // item of its own.
        CustomItems custom;
        custom.paths = {"%USERPROFILE%/docs", "/extra"};
        QVERIFY(custom.save());
        const std::string home = box.home().string();

        CSchedulerSheet sheet(catalogue);
        ModalWatcher watcher;
        CSchedulerPage_Items* page = sheet.itemsPage();
        QSignalSpy arrived(page, &CSchedulerPage_Items::itemsShown);
        sheet.show();
        sheet.tabs()->setCurrentWidget(page);
        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 10000);
        // The service holds no items yet, so the list opens empty.
        QCOMPARE(rowCount(page->list()), 0);

        // "&Add" through the dialog: only Docs, with the custom items.
        watcher.onDialog = [](QDialog* d) {
            // Runs when the add dialog opens: row 1 (Bad|Name) is unchecked, which leaves Docs and
            // the custom items box, checked by default.
            auto* add = qobject_cast<CAddItemsDialog*>(d);
            QVERIFY(add);
            add->list()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
            add->accept();
        };
        page->addButton()->click();
        page->addProfiles({1}, false); // the same profile again adds nothing
        // A profile is kept by its name, which the service expands at each run; a custom path beside it is an
        // item of its own.
        QStringList expected = {"Docs|Docs", QString::fromStdString(home + "/docs|Custom item"), "/extra|Custom item"};
        // The custom path shows with %USERPROFILE% replaced by the sandbox home, while Docs stays
        // a single row under its name.
        QCOMPARE(itemTexts(page->list()), expected);
        QVERIFY(watcher.texts().isEmpty());

        // A profile line carries the name alone, so a name holding "|" travels as it is.
        page->addProfiles({2}, false);
        QVERIFY(watcher.seen().empty());
        // The app column shows the profile name as well, so the joined text is
        // "Bad|Name|Bad|Name".
        expected << "Bad|Name|Bad|Name";
        QCOMPARE(itemTexts(page->list()), expected);

        std::filesystem::create_directories(box.str("out"));
        // The output folder must exist and the time fields must be valid, or OK would refuse
        // before sending the list.
        sheet.timePage()->outputFolder()->setText(QString::fromStdString(box.str("out")));
        sheet.timePage()->startTime()->setText(QStringLiteral("1:1"));
        sheet.timePage()->hours()->setValue(1);
        sheet.accept();
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        // Waits until the last profile is stored. The expected answer lists the custom paths
        // before the profiles, although the page listed Docs first.
        const auto stored = serviceLines(socket, "request:req_items", "request:req_end_str", {"ret:profile=Bad|Name"});
        QCOMPARE(stored, (std::vector<std::string>{
                             "ret:path=" + home + "/docs|Custom item",
                             "ret:path=/extra|Custom item",
                             "ret:profile=Docs",
                             "ret:profile=Bad|Name",
                             "request:req_end_str",
                         }));
    }

    void itemsPageRefusesAnEmptyList() {
        RecordingService recorder;
        ScopedEnv socketEnv("STOWBOX_SCHEDULER_SOCKET", recorder.socket());
        ProfileCatalogue catalogue;
        CSchedulerSheet sheet(catalogue);
        sheet.show();
        sheet.tabs()->setCurrentWidget(sheet.itemsPage());
        // The recorder's two default rows.
        QTRY_COMPARE(rowCount(sheet.itemsPage()->list()), 2);
        // Remove takes the selected rows only.
        sheet.itemsPage()->list()->selectionModel()->select(sheet.itemsPage()->list()->model()->index(0, 0),
                                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Only row 0 was selected, so only the registry row remains.
        sheet.itemsPage()->removeButton()->click();
        QCOMPARE(itemTexts(sheet.itemsPage()->list()), QStringList{"HKEY_CURRENT_USER;Software\\Z|Registry"});
        ModalWatcher watcher;
        watcher.answer(QMessageBox::Yes);
        // Clear asks first, and Yes empties the list.
        sheet.itemsPage()->clearButton()->click();
        QCOMPARE(watcher.seen()[0].caption, QStringLiteral("Question"));
        QCOMPARE(rowCount(sheet.itemsPage()->list()), 0);
        sheet.timePage()->outputFolder()->setText(QStringLiteral("/tmp"));
        sheet.timePage()->startTime()->setText(QStringLiteral("1:1"));
        sheet.timePage()->hours()->setValue(1);
        recorder.clear();
        sheet.accept();
        QCOMPARE(watcher.texts().last(), QString::fromUtf8(scheduler_text::kNoItems));
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.tabs()->currentWidget(), sheet.itemsPage());
        // Gives any line still in flight time to arrive before checking that none came.
        QTest::qWait(100);
        QVERIFY(recorder.lines().isEmpty()); // a refusal sends nothing at all
    }

    // OK pressed while the service's list is still arriving waits for all of it, with the window usable, then
    // refuses an empty list or saves; only a list the user has looked at goes back, and then whole.
    void okWaitsForTheWholeItemList_data() {
        QTest::addColumn<bool>("itemsTab");
        QTest::addColumn<bool>("empty");
        // When set, the slot rejects the sheet after OK has started waiting, before the held rows
        // are released.
        QTest::addColumn<bool>("cancel"); // Cancel while OK waits
        QTest::newRow("empty list, Items tab never opened") << false << true << false;
        QTest::newRow("two items, Items tab never opened") << false << false << false;
        QTest::newRow("two items, Items tab opened") << true << false << false;
        QTest::newRow("cancelled while waiting") << true << false << true;
    }
    void okWaitsForTheWholeItemList() {
        QFETCH(bool, itemsTab);
        QFETCH(bool, empty);
        QFETCH(bool, cancel);
        // Every row after the first is held until releaseItems; with an empty list nothing at all
        // is sent until then.
        RecordingService recorder({}, empty ? std::vector<std::string>{} : kTwoItems, true);
        ScopedEnv socketEnv("STOWBOX_SCHEDULER_SOCKET", recorder.socket());
        ModalWatcher watcher;
        ProfileCatalogue catalogue;
        CSchedulerSheet sheet(catalogue);
        QSignalSpy items(sheet.itemsPage(), &CSchedulerPage_Items::itemsShown);
        sheet.show();
        QTRY_COMPARE(recorder.sortedLines(), kBothRequests);
        if (itemsTab) {
            sheet.tabs()->setCurrentWidget(sheet.itemsPage());
            // Only the first row has arrived, while the rest are held.
            QTRY_COMPARE(rowCount(sheet.itemsPage()->list()), 1); // the first row is there, the rest held
        }
        sheet.timePage()->outputFolder()->setText(QStringLiteral("/tmp"));
        sheet.timePage()->startTime()->setText(QStringLiteral("1:1"));
        sheet.timePage()->hours()->setValue(1);
        recorder.clear();
        // Clicked as a button, not through accept(), so that its disabled state while waiting can
        // be seen.
        auto* ok = sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        ok->click();
        QVERIFY(sheet.isVisible());
        // While the rest of the list is held, OK stays disabled, the sheet stays open and
        // itemsShown has not fired.
        QVERIFY(!ok->isEnabled());
        QCOMPARE(items.size(), 0);

        if (cancel)
            sheet.reject();
        // Releasing sends the remaining rows and the end, which fires itemsShown once and enables
        // OK again.
        recorder.releaseItems();
        QTRY_COMPARE(items.size(), 1);
        QVERIFY(ok->isEnabled());
        if (cancel) {
            QCOMPARE(sheet.result(), int(QDialog::Rejected));
            QVERIFY(recorder.lines().isEmpty()); // the sends would have happened in OK itself
            return;
        }
        if (empty) {
            // Even with the Items tab never opened, an empty list is refused, and the sheet
            // switches to that tab.
            QTRY_COMPARE(watcher.texts(), QStringList{scheduler_text::kNoItems});
            QVERIFY(sheet.isVisible());
            QCOMPARE(sheet.tabs()->currentWidget(), sheet.itemsPage());
            sheet.reject();
            QVERIFY(recorder.lines().isEmpty()); // the sends happen in OK itself: a refusal sent nothing
            return;
        }
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QVERIFY(watcher.texts().isEmpty());
        // The settings and, from an opened tab, the whole list: nine settings lines with their end, and three.
        QTRY_COMPARE(recorder.lines().size(), itemsTab ? 20 : 17);
        const QStringList expected = {"request:req_clr_str", "set:path=/data/notes|Notes",
                                      "set:reg=HKEY_CURRENT_USER;Software\\Z|Registry"};
        QCOMPARE(itemLinesOf(recorder.lines()), itemsTab ? expected : QStringList{});
    }

    void withoutServiceEachPageSaysSo() {
        sb::test::TempDir nobody;
        // A socket path inside an empty temporary folder, where nothing listens.
        ScopedEnv socketEnv("STOWBOX_SCHEDULER_SOCKET", nobody.str("scheduler.sock"));
        ProfileCatalogue catalogue;
        CSchedulerSheet sheet(catalogue);
        ModalWatcher watcher;
        sheet.show();
        // On showing, the time page reports the missing service and disables its controls.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.texts(), QStringList{scheduler_text::kTimeNoService}, 10000);
        QCOMPARE(watcher.seen()[0].caption, QStringLiteral("Error"));
        QVERIFY(!sheet.timePage()->radio(0)->isEnabled() && !sheet.timePage()->outputFolder()->isEnabled());
        // OK on a filled sheet says nothing was saved and leaves the sheet open with what was typed.
        sheet.timePage()->enableBox()->setChecked(true);
        sheet.timePage()->outputFolder()->setText(QStringLiteral("/tmp"));
        sheet.timePage()->startTime()->setText(QStringLiteral("6:30"));
        sheet.timePage()->hours()->setValue(2);
        sheet.accept();
        // The Items tab, never opened, kept quiet about the missing service.
        QTRY_COMPARE(watcher.texts(), (QStringList{scheduler_text::kTimeNoService, scheduler_text::kNotSaved}));
        QCOMPARE(watcher.seen().back().caption, QStringLiteral("Error"));
        QVERIFY(sheet.isVisible());
        // The result is not Accepted and the typed start time survives, so nothing that was typed
        // is lost.
        QVERIFY(sheet.result() != int(QDialog::Accepted));
        QCOMPARE(sheet.timePage()->startTime()->text(), QStringLiteral("6:30"));
        watcher.clear();
        sheet.tabs()->setCurrentWidget(sheet.itemsPage());
        // The Items page reports the missing service only once its tab is opened, and it shows no
        // rows.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.texts(), QStringList{scheduler_text::kItemsNoService}, 10000);
        QCOMPARE(rowCount(sheet.itemsPage()->list()), 0);
        sheet.reject();
    }

    // An output the service could not write to is refused before anything is sent, as stowbox-cli scheduler set
    // refuses it.
    void anOutputThatCannotTakeArchivesIsRefused() {
        // Rows come from the _data slot found by name, even though it is defined after this one.
        QFETCH(QString, output);
        QFETCH(bool, incremental);
        QFETCH(QString, message);
        RecordingService recorder;
        ScopedEnv socketEnv("STOWBOX_SCHEDULER_SOCKET", recorder.socket());
        ModalWatcher watcher;
        ProfileCatalogue catalogue;
        CSchedulerSheet sheet(catalogue);
        sheet.timePage()->outputFolder()->setText(output);
        sheet.timePage()->incrementalBox()->setChecked(incremental);
        sheet.show();
        // Once connected, the service's (empty) answer leaves the typed values alone.
        QTRY_COMPARE(recorder.sortedLines(), kBothRequests);
        sheet.timePage()->startTime()->setText(QStringLiteral("1:1"));
        sheet.timePage()->hours()->setValue(1);
        // Validation of the output comes after the time fields are valid, so the only message is
        // the one for the output.
        sheet.accept();
        QCOMPARE(watcher.texts(), QStringList{message});
        QVERIFY(sheet.isVisible());
        sheet.reject();
        // Nothing beyond the two opening requests reached the server.
        QCOMPARE(recorder.sortedLines(), kBothRequests);
    }
    void anOutputThatCannotTakeArchivesIsRefused_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("incremental");
        QTest::addColumn<QString>("message");
        // A missing folder and a plain file are refused in folder mode. In incremental mode a
        // folder is refused, and so is an archive whose parent folder is missing.
        QTest::newRow("missing folder") << "/nonexistent/out" << false
                                        << "Output folder does not exist: '/nonexistent/out'.";
        QTest::newRow("a file") << "/etc/hostname" << false << "Output folder is not a folder: '/etc/hostname'.";
        QTest::newRow("incremental into a folder")
            << "/tmp" << true
            << "With incremental backups the output is the archive file itself, not a folder: '/tmp'.";
        QTest::newRow("incremental, missing folder")
            << "/nonexistent/a.bk" << true << "The folder of the archive does not exist: '/nonexistent'.";
    }

    // The day starts at 1. Days 0 and 32 are each refused with the same message and leave the
    // result Rejected, while 31 is accepted.
    void dayDialogTakesOnlyDaysOfTheMonth() {
        CDayDialog dialog;
        QCOMPARE(dialog.day(), 1);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add a day of month"));
        ModalWatcher watcher;
        for (int day : {0, 32}) {
            dialog.dayEdit()->setValue(day);
            dialog.accept();
        }
        QCOMPARE(watcher.texts(), (QStringList{scheduler_text::kInvalidDay, scheduler_text::kInvalidDay}));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        dialog.dayEdit()->setValue(31);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.day(), 31);
    }
};

QTEST_MAIN(TestSchedulerPages)
#include "test_scheduler_pages.moc"
