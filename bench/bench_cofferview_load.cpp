// The archive browser's window on a large archive: loading into the view, scrolling through it, Select all and
// Select none with their recount, single check boxes with theirs, and a profile filter reload; and the longest
// time the window's event loop went without handling a timer while the archive loaded and while the On restore
// column was filled in.
// Usage: bench_cofferview_load [--rounds N] [--rows N] [--archive PATH] [--load-only]
//   --rows     rows of the generated archive (nine in ten files, the rest registry keys), default 100000
//   --archive  load this archive instead of generating one (it is left in place)
//   --load-only  time the load into the view and its stalls only
// Runs headless (offscreen) unless a display platform is set; builds its archive in a temporary folder and removes
// it afterwards. Targets: the load of 1,000,000 rows under 5 seconds (100,000 rows under 2), and no single
// interaction or stall long enough to be felt (under 100 ms).
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive/sqlite_util.h"

#include "bench_data.h"
#include "bench_window.h"
#include "cofferview/main_frame.h"
#include "desktop/themed_icon.h"
#include "restore/archive_loader.h"
#include <sqlite3.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sb::cofferview;
using sb::bench::cpuMs;
using sb::bench::ms;
using sb::bench::StallMeter;

namespace {

constexpr int kProfiles = 20;
const char* const kExtensions[] = {".txt", ".ini", ".conf", ".json", ".xml", ".png", ".jpg", ".svg", ".db", ".sqlite",
                                   ".lua", ".js",  ".css",  ".html", ".log", ".dat", ".bin", ".TXT", "",    ".desktop"};

void writeArchive(const std::string& path, int fileRows, int regRows) {
    sb::ArchiveWriter writer;
    if (!writer.create(path)) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(2);
    }
    writer.begin();
    std::int64_t apps[kProfiles];
    for (int p = 0; p < kProfiles; ++p)
        apps[p] = writer.appId("Profile " + std::to_string(p));
    // Rows only: the browser lists what the files table says and never reads content while it loads.
    for (int i = 0; i < fileRows; ++i) {
        const std::string ext = kExtensions[i % (sizeof kExtensions / sizeof *kExtensions)];
        sb::Statement insert(writer.connection(), "insert into files(path_name, size, compressed_size, app_id, "
                                                  "mod_time) values(?, ?, 0, ?, '2020-Jan-01 00:00:00')");
        insert.bindText(1, "%APPDATA%/app" + std::to_string(i % kProfiles) + "/folder" + std::to_string(i / 500) +
                               "/file" + std::to_string(i) + ext);
        insert.bindInt64(2, (i * 7919) % 100000);
        insert.bindInt64(3, apps[i % kProfiles]);
        insert.step();
    }
    for (int i = 0; i < regRows; ++i)
        writer.insertRegRow(sb::HKEY_CURRENT_USER,
                            "Software\\Vendor" + std::to_string(i % kProfiles) + "\\Key" + std::to_string(i),
                            apps[i % kProfiles]);
    writer.commit();
}

// Takes the loader's rows without a window, to tell the reading apart from the view's share of a load.
class CountingHost : public sb::LoaderHost {
public:
    void loadStarted(const std::string&) override {}
    void logLine(const std::string&) override {}
    void busy(bool) override {}
    void workProgress(int) override {}
    void addProfile(std::int64_t, const std::string&) override {}
    void addFileRows(std::vector<sb::LoadedFileRow> rows) override { count += rows.size(); }
    void addRegRows(std::vector<sb::LoadedRegRow> rows) override { count += rows.size(); }
    void workDone() override {}
    std::size_t count = 0;
};

// Runs the event loop until done() holds, as the program does (no polling delay in the figures).
template <typename Signal> bool waitFor(CMainFrame& frame, Signal signal, const std::function<bool()>& done) {
    if (!done()) {
        QEventLoop loop;
        QObject::connect(&frame, signal, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

bool waitForLoad(CMainFrame& frame) {
    return waitFor(frame, &CMainFrame::loadFinished, [&] { return !frame.model().loading(); });
}

struct Round {
    double load = 0, loadCpu = 0, loadStall = 0, states = 0, statesStall = 0, scroll = 0, scrollStepMax = 0,
           selectAll = 0, selectNone = 0, checkMax = 0, filter = 0, filterStall = 0;
    int filterRows = 0;
};

Round runRound(const QString& archive, int rows, bool loadOnly) {
    Round r;
    CMainFrame frame;
    frame.show();
    QApplication::processEvents();
    QElapsedTimer t;

    {
        StallMeter meter;
        t.start();
        const double cpu0 = cpuMs();
        frame.LoadArchive(archive);
        if (!waitForLoad(frame) || frame.tableModel()->rowCount() != rows) {
            std::fprintf(stderr, "load failed: %d rows\n", frame.tableModel()->rowCount());
            std::exit(1);
        }
        frame.view()->repaint();
        r.load = ms(t);
        r.loadCpu = cpuMs() - cpu0;
        r.loadStall = meter.longest();
    }
    if (loadOnly)
        return r;
    {
        // The On restore column is filled in after the load, a batch at a time.
        StallMeter meter;
        t.start();
        BrowseTableModel* table = frame.tableModel();
        QEventLoop loop;
        QObject::connect(table, &QAbstractItemModel::dataChanged, &loop, [&] {
            if (table->knownStates() >= rows)
                loop.quit();
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        if (table->knownStates() < rows)
            loop.exec();
        r.states = table->knownStates() >= rows ? ms(t) : -1;
        r.statesStall = meter.longest();
    }

    // Page through the list from top to bottom, painting each page as a person scrolling would see it.
    QScrollBar* bar = frame.view()->verticalScrollBar();
    t.start();
    for (int step = 0; step <= 40; ++step) {
        QElapsedTimer one;
        one.start();
        bar->setValue(bar->maximum() * step / 40);
        frame.view()->repaint();
        r.scrollStepMax = std::max(r.scrollStepMax, ms(one));
    }
    r.scroll = ms(t);

    t.start();
    frame.action(ID_FILE_SELECT_ALL)->trigger();
    frame.view()->repaint();
    r.selectAll = ms(t);
    t.start();
    frame.action(ID_FILE_SELECT_NONE)->trigger();
    frame.view()->repaint();
    r.selectNone = ms(t);

    // A single check box recounts the totals of every row.
    BrowseTableModel* model = frame.tableModel();
    for (int row : {0, rows / 2, rows - 1}) {
        t.start();
        model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        frame.view()->repaint();
        r.checkMax = std::max(r.checkMax, ms(t));
    }

    // Choosing a profile reloads the archive with the filter.
    QComboBox* box = frame.infoPane()->dialog()->profileBox();
    const int entry = std::min(3, box->count() - 1);
    StallMeter meter;
    t.start();
    box->setCurrentIndex(entry);
    emit box->activated(entry);
    QApplication::processEvents();
    if (!waitForLoad(frame)) {
        std::fprintf(stderr, "filter reload failed\n");
        std::exit(1);
    }
    frame.view()->repaint();
    r.filter = ms(t);
    r.filterStall = meter.longest();
    r.filterRows = model->rowCount();
    return r;
}

int archiveRows(const std::string& path) {
    sb::ArchiveReader reader(path);
    return static_cast<int>(reader.countFiles() + reader.countRegs());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int rounds = 3;
    bool loadOnly = false;
    int generatedRows = 100000;
    std::string given;
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--load-only") {
            loadOnly = true;
            --i;
        } else if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", arg.c_str());
            return 2;
        } else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--rows")
            generatedRows = std::max(kProfiles, std::atoi(argv[i + 1]));
        else if (arg == "--archive")
            given = argv[i + 1];
        else {
            std::fprintf(stderr,
                         "usage: bench_cofferview_load [--rounds N] [--rows N] [--archive PATH] [--load-only]\n");
            return 2;
        }
    }
    // Options and window layout go to a throwaway registry, not the user's.
    char tmpl[] = "/tmp/bench-cofferview-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 2;
    const fs::path dir = tmpl;
    ::setenv("STOWBOX_REGISTRY", (dir / "registry").c_str(), 1);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    sb::desktop::prepareIconTheme();

    std::string archive = given;
    if (archive.empty()) {
        archive = (dir / "rows.bk").string();
        writeArchive(archive, generatedRows - generatedRows / 10, generatedRows / 10);
    }
    const int rows = archiveRows(archive);

    double loaderOnly = 1e9;
    for (int i = 0; i < rounds; ++i) {
        CountingHost host;
        QElapsedTimer t;
        t.start();
        sb::LoaderThread(archive, sb::kAllProfiles, host);
        loaderOnly = std::min(loaderOnly, ms(t));
    }

    Round best{1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 1e9, 0};
    for (int i = 0; i < rounds; ++i) {
        const Round r = runRound(QString::fromStdString(archive), rows, loadOnly);
        best.load = std::min(best.load, r.load);
        best.loadCpu = std::min(best.loadCpu, r.loadCpu);
        best.loadStall = std::min(best.loadStall, r.loadStall);
        best.states = std::min(best.states, r.states);
        best.statesStall = std::min(best.statesStall, r.statesStall);
        best.scroll = std::min(best.scroll, r.scroll);
        best.scrollStepMax = std::min(best.scrollStepMax, r.scrollStepMax);
        best.selectAll = std::min(best.selectAll, r.selectAll);
        best.selectNone = std::min(best.selectNone, r.selectNone);
        best.checkMax = std::min(best.checkMax, r.checkMax);
        best.filter = std::min(best.filter, r.filter);
        best.filterStall = std::min(best.filterStall, r.filterStall);
        best.filterRows = r.filterRows;
    }
    const double loadTarget = rows >= 1000000 ? 5000 : 2000;
    const auto verdict = [](double value, double target) { return value <= target ? "met" : "MISSED"; };
    std::printf("cofferview window, %d rows, best of %d rounds:\n", rows, rounds);
    std::printf("  loader alone, no window     %8.1f ms\n", loaderOnly);
    std::printf("  load into the view          %8.1f ms wall-clock, %.1f ms CPU (target %.0f ms: %s)\n", best.load,
                best.loadCpu, loadTarget, verdict(best.load, loadTarget));
    std::printf("  longest stall while loading %8.1f ms (target 100 ms: %s)\n", best.loadStall,
                verdict(best.loadStall, 100));
    if (loadOnly) {
        fs::remove_all(dir);
        return best.load <= loadTarget ? 0 : 1;
    }
    std::printf("  On restore column filled    %8.1f ms, longest stall %.1f ms (target 100 ms: %s)\n", best.states,
                best.statesStall, verdict(best.statesStall, 100));
    std::printf("  scroll top to bottom (41)   %8.1f ms, slowest page %.1f ms\n", best.scroll, best.scrollStepMax);
    std::printf("  Select all + recount        %8.1f ms\n", best.selectAll);
    std::printf("  Select none + recount       %8.1f ms\n", best.selectNone);
    std::printf("  one check box + recount     %8.1f ms (slowest of 3)\n", best.checkMax);
    std::printf("  profile filter reload       %8.1f ms (%d rows), longest stall %.1f ms (target 100 ms: %s)\n",
                best.filter, best.filterRows, best.filterStall, verdict(best.filterStall, 100));
    fs::remove_all(dir);
    return best.load <= loadTarget ? 0 : 1;
}
