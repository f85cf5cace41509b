// The archive browser's two restore windows against stowbox-cli on the same archive: the restore wizard (every
// profile), Restore Selected (every row checked) and `stowbox-cli restore --no-trash`, each into a folder emptied
// first, with the longest time each window's event loop went without answering while its restore ran.
// Usage: bench_cofferview_restore ARCHIVE FOLDER [--rounds N] [--only cli|wizard|selected]
//   ARCHIVE  an archive whose files all go back below FOLDER (for a tree backed up from the home folder, run with
//            the same HOME and settings as the backup)
//   FOLDER   emptied before each run and removed at the end
//   --only   runs just that one restore (for a profiler); the ratios then need a full run
// Runs headless (offscreen) unless a display platform is set. Target: each window within 1.5 times the command
// line's time, and no stall a person would feel (under 100 ms).
#include "archive/archive_reader.h"
#include "bench_window.h"
#include "cofferview/restore_selected.h"
#include "cofferview/restore_wizard.h"
#include "desktop/themed_icon.h"

#include <QApplication>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sb::bench {
namespace {

using namespace sb::cofferview;

struct Run {
    double wall = 1e9, cpu = 1e9, stall = 1e9;
    bool ok = false;
};

void keepBest(Run& best, const Run& r) {
    if (!r.ok)
        return;
    best.ok = true;
    best.wall = std::min(best.wall, r.wall);
    best.cpu = std::min(best.cpu, r.cpu);
    best.stall = std::min(best.stall, r.stall);
}

// stowbox-cli from the same build, in its own process; its CPU time comes from wait4.
Run commandLine(const std::string& archive) {
    const fs::path cli = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "stowbox-cli";
    QElapsedTimer t;
    t.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        ::execl(cli.c_str(), cli.c_str(), "restore", "--no-trash", archive.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.wall = ms(t);
    r.cpu =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    r.stall = 0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Runs the event loop until finished is emitted by sender.
template <typename Sender, typename Signal> void waitFor(Sender* sender, Signal finished) {
    QEventLoop loop;
    QObject::connect(sender, finished, &loop, &QEventLoop::quit);
    loop.exec();
}

Run wizard(const std::string& archive) {
    auto reader = std::make_shared<sb::ArchiveReader>(archive);
    CRestoreWizard window(reader, nullptr);
    window.show();
    QApplication::processEvents();
    StallMeter meter;
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuMs();
    window.next();
    waitFor(window.processingPage(), &CRestorePage_Processing::workDone);
    Run r{ms(t), cpuMs() - cpu0, meter.longest(), true};
    r.ok = window.processingPage()->logList()->lineCount() > 0;
    return r;
}

Run restoreSelected(const std::string& archive) {
    sb::FileRecordList files;
    sb::RegRecordList regs;
    {
        sb::ArchiveReader reader(archive);
        reader.listFiles(-1, [&](const x::archive_fileinfo& f) {
            files.push_back(std::make_shared<const x::archive_fileinfo>(f));
            return true;
        });
        reader.listRegs(-1, [&](const x::archive_reginfo& k) {
            regs.push_back(std::make_shared<const x::archive_reginfo>(k));
            return true;
        });
    }
    CRestoreProgressDialog window(QString::fromStdString(archive), std::move(files), std::move(regs));
    StallMeter meter;
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuMs();
    window.show();
    waitFor(&window, &CRestoreProgressDialog::restoreDone);
    return Run{ms(t), cpuMs() - cpu0, meter.longest(), window.logList()->lineCount() > 0};
}

void report(const char* what, const Run& r, const Run& cli) {
    if (!r.ok || !cli.ok) {
        std::printf("  %-16s FAILED\n", what);
        return;
    }
    const double ratio = r.cpu / cli.cpu;
    std::printf("  %-16s %8.0f ms wall, %8.0f ms CPU: %.2fx the command line's CPU (target 1.50: %s), %.2fx its wall; "
                "longest stall %.0f ms (target 100: %s)\n",
                what, r.wall, r.cpu, ratio, ratio <= 1.5 ? "met" : "MISSED", r.wall / cli.wall, r.stall,
                r.stall <= 100 ? "met" : "MISSED");
}

} // namespace
} // namespace sb::bench

int main(int argc, char** argv) {
    using namespace sb::bench;
    const auto usage = [] {
        std::fprintf(stderr,
                     "usage: bench_cofferview_restore ARCHIVE FOLDER [--rounds N] [--only cli|wizard|selected]\n");
        return 2;
    };
    if (argc < 3)
        return usage();
    const std::string archive = fs::absolute(argv[1]).string();
    const fs::path folder = fs::absolute(argv[2]);
    int rounds = 1;
    std::string only;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--only")
            only = argv[i + 1];
        else
            return usage();
    }
    if (!only.empty() && only != "cli" && only != "wizard" && only != "selected")
        return usage();
    const auto runs = [&only](const char* which) { return only.empty() || only == which; };
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    sb::desktop::prepareIconTheme();

    const auto empty = [&] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    };
    Run cli, wiz, sel;
    for (int i = 0; i < rounds; ++i) {
        if (runs("cli")) {
            empty();
            keepBest(cli, commandLine(archive));
        }
        if (runs("wizard")) {
            empty();
            keepBest(wiz, wizard(archive));
        }
        if (runs("selected")) {
            empty();
            keepBest(sel, restoreSelected(archive));
        }
    }
    empty();
    std::printf("restore of %s into an empty folder, best of %d:\n", archive.c_str(), rounds);
    if (runs("cli"))
        std::printf("  %-16s %8.0f ms wall, %8.0f ms CPU%s\n", "stowbox-cli", cli.wall, cli.cpu,
                    cli.ok ? "" : " FAILED");
    if (!only.empty() && only != "cli") {
        const Run& r = only == "wizard" ? wiz : sel;
        std::printf("  %-16s %8.0f ms wall, %8.0f ms CPU%s; longest stall %.0f ms\n", only.c_str(), r.wall, r.cpu,
                    r.ok ? "" : " FAILED", r.stall);
    } else if (only.empty()) {
        report("restore wizard", wiz, cli);
        report("Restore Selected", sel, cli);
    }
    return 0;
}
