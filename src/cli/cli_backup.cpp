// stowbox-cli backup: writes the enabled (or named) profiles and the custom items into a new archive, or updates
// an existing one, printing the job's log as it happens and a live status line on a terminal. Ctrl-C cancels
// like the wizard's Cancel: what is stored so far is committed (beside a file already at ARCHIVE, never over
// it), then the job stops; a second Ctrl-C ends the program at once (the archive then keeps its last committed
// state). A new archive replaces an existing file only when that file is an archive, unless --force says
// otherwise.
#include "cli/commands.h"
#include "cli/interrupt_signals.h"
#include "cli/offsite_cli.h"
#include "cli/options.h"
#include "cli/terminal_status.h"

#include "archive/archive_file.h"
#include "backup/backup_job.h"
#include "common/fd_io.h"
#include "common/text.h"
#include "common/util.h"
#include "offsite/remote_history.h"
#include "platform/settings.h"
#include "profiles/catalogue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace sb::cli {

namespace {

constexpr int kExitCancelled = 130; // as a shell reports a command ended by Ctrl-C

constexpr const char* kFooter =
    "A new archive replaces an older archive at ARCHIVE once it is complete; any other file is kept unless\n"
    "--force is given. Without --profile every enabled profile is backed up with the custom items (unless\n"
    "--no-custom); with --profile only the named profiles (any case, or their ids), and the custom items only\n"
    "with --custom. Log lines go to stdout, failures to stderr, and a summary line ends the run.\n"
    "Exit status: 0 when everything was backed up, 1 when some items failed or there was nothing to back up,\n"
    "2 for a usage error, an archive that could not be created or one another backup is writing, 130 when\n"
    "cancelled. Ctrl-C stops after committing what is stored so far; a file at ARCHIVE is then left as it was\n"
    "and what was stored is kept beside it as NAME.partial.EXT.\n"
    "--copy-to REMOTE:PATH copies the finished archive (and the --log file) into that rclone remote folder with\n"
    "rclone copyto, a progress line on a terminal; a failed copy is reported and exits with 1, and the local\n"
    "archive stays either way.";

struct Options {
    std::vector<std::string> profiles;
    bool custom = false;
    bool noCustom = false;
    bool incremental = false;
    bool keepDesktopIni = false;
    bool force = false;
    unsigned threads = 0;
    std::string logFile;
    std::string copyTo;
    std::string archive;
};

// The setting "IgnoreDesktopIni" of the main program (default on).
bool ignoreDesktopIniSetting() {
    return getProfileInt("Settings", "IgnoreDesktopIni", 1) != 0;
}

// Prints the job's log on stdout (and into the log file) and its status on a terminal's stderr. The job calls
// it from its worker thread while the main thread prints the first line and notices, hence the lock.
class CliHost : public BackupHost {
public:
    CliHost(std::ofstream* logFile, bool liveStatus, bool incremental)
        : m_logFile(logFile)
        , m_status(liveStatus)
        , m_incremental(incremental) {}

    void jobEvent(const BackupEvent& event) override {
        if (const auto* progress = std::get_if<backup_event::Progress>(&event)) {
            const int pct = BackupJob::percentage(progress->processed, progress->total);
            jobStatus(BackupJob::statusText(progress->processed, progress->total, pct));
            return;
        }
        // An update says so on the terminal; the saved log keeps the job's own words.
        const auto* step = std::get_if<backup_event::StepStarted>(&event);
        const bool updateLine = m_incremental && step && step->step == BackupStep::Open;
        const auto* end = std::get_if<backup_event::Finished>(&event);
        // An archive that cannot be created is a failure from its first line on.
        const bool creationFailed = end && end->outcome == BackupOutcome::CannotCreate;
        for (const JobLogEntry& line : jobLogLines(event))
            print(line.mark, line.text, updateLine ? "Update archive" : line.text,
                  line.mark == LogMark::Error || creationFailed);
        if (end)
            jobFinished();
    }
    void jobLog(LogMark mark, const std::string& text) override { print(mark, text, text, mark == LogMark::Error); }
    void jobStatus(const std::string& text) override { m_status.show(text); }
    void jobProgress(int) override {}
    void jobFinished() override {
        m_status.clear();
        m_finished = true;
    }
    void notice(const std::string& text) { m_status.print(stderr, text); }

    bool finished() const { return m_finished.load(); }

private:
    // One line: shown on stdout, or on stderr as a failure, and saved in the log file with its own text.
    void print(LogMark mark, const std::string& text, const std::string& shownText, bool failure) {
        const LogLine line = stampedLogLine(mark, text);
        std::lock_guard lock(m_mutex);
        m_status.print(failure ? stderr : stdout, savedLogText(LogLine{mark, line.time, shownText}));
        if (m_logFile) {
            *m_logFile << savedLogLine(line);
            m_logFile->flush();
        }
    }

    std::mutex m_mutex;
    std::ofstream* m_logFile;
    TerminalStatus m_status;
    bool m_incremental;
    std::atomic<bool> m_finished{false};
};

} // namespace

int runBackup(const Args& args) {
    Options options;
    auto app = makeApp("stowbox-cli backup", "Backs up profiles and custom items into ARCHIVE.", kFooter);
    app->add_option("--profile", options.profiles, "back up this profile (repeatable); default: every enabled profile")
        ->allow_extra_args(false);
    CLI::Option* custom = app->add_flag("--custom", options.custom, "with --profile: add the custom items too");
    app->add_flag("--no-custom", options.noCustom, "leave the custom items out")->excludes(custom);
    app->add_flag("--incremental", options.incremental,
                  "update ARCHIVE if it exists: only files with a new modification time are stored");
    app->add_flag("--keep-desktop-ini", options.keepDesktopIni,
                  "back up desktop.ini files too (default: the IgnoreDesktopIni setting, on)");
    app->add_flag("--force", options.force, "replace ARCHIVE even when it is not an archive");
    app->add_option("--threads", options.threads, "compress with N threads (1 to 256; default: one per processor)")
        ->check(CLI::Range(1, 256));
    app->add_option("--log", options.logFile, "also write the log to FILE");
    app->add_option("--copy-to", options.copyTo, "copy the archive into this rclone remote folder (REMOTE:PATH)");
    app->add_option("ARCHIVE", options.archive, "the archive to write")->required();
    if (const auto status = parseArgs(*app, args))
        return *status;
    if (!options.copyTo.empty()) {
        try {
            checkRemoteLocation(options.copyTo);
        } catch (const std::exception& e) {
            return usageFailure(*app, std::string("--copy-to: ") + e.what());
        }
    }
    const auto started = std::chrono::steady_clock::now();

    reloadCatalogue();
    const ProfileList all = ProfileCatalogue::instance().profiles();

    BackupRequest request;
    if (options.profiles.empty()) {
        for (const NumberedProfile& entry : enabledProfiles())
            request.selected_profiles.push_back(std::to_string(entry.id));
    } else {
        std::vector<std::pair<long long, std::string>> known;
        for (const NumberedProfile& entry : all)
            if (entry.profile)
                known.emplace_back(entry.id, entry.profile->name);
        for (const std::string& name : options.profiles) {
            std::string error;
            const auto id = chooseProfile(name, known, &error, false);
            if (!id)
                return usageFailure(*app, error);
            request.selected_profiles.push_back(std::to_string(*id));
        }
    }
    // The archive's own path must compare equal to the paths the folder walk finds, so it is made absolute.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(options.archive, ec);
    request.output_path = ec ? options.archive : absolute.lexically_normal().string();
    // A mistyped ARCHIVE must not replace someone's document; an update refuses a non-archive by itself.
    if (!options.incremental && !options.force && std::filesystem::is_regular_file(request.output_path, ec) &&
        !isArchiveFile(request.output_path)) {
        std::fprintf(stderr,
                     "stowbox-cli backup: %s exists and is not a Stowbox archive; it is left as it is (use --force "
                     "to replace it)\n",
                     options.archive.c_str());
        return 2;
    }

    // Opened only once the arguments are known to be good, so a usage error leaves no empty log behind. The log
    // names every file backed up, so only its owner may read it.
    std::ofstream logFile;
    if (!options.logFile.empty()) {
        // Created here with the owner-only mode, which the stream would not give a file it creates.
        { const UniqueFd created(::open(options.logFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600)); }
        logFile.open(options.logFile, std::ios::binary | std::ios::trunc);
        if (!logFile) {
            std::fprintf(stderr, "stowbox-cli backup: Cannot save log file! Cannot open output file. (%s)\n",
                         options.logFile.c_str());
            return 2;
        }
    }

    // Naming profiles backs up just those; the custom items join only when asked for.
    request.include_custom_items = options.profiles.empty() ? !options.noCustom : options.custom;
    request.threads = options.threads;
    request.incremental = options.incremental;
    request.ignore_desktop_ini = options.keepDesktopIni ? false : ignoreDesktopIniSetting();

    CliHost host(logFile.is_open() ? &logFile : nullptr, ::isatty(STDERR_FILENO) == 1, options.incremental);
    BackupJob job(request, all, host);

    InterruptSignals signals;
    host.jobLog(LogMark::Info, kBackupRunningLine);
    std::jthread worker([&job](std::stop_token stop) { job.run(stop); });
    while (!host.finished()) {
        if (signals.wait(100) && !worker.get_stop_token().stop_requested()) {
            worker.request_stop();
            host.notice("Cancelling: committing what is stored so far (press Ctrl-C again to quit at once) ...");
            signals.release();
        }
    }
    worker.join();

    if (!job.archiveReady())
        return 2;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    // What the archive kept, in the job's own count: a run whose transaction was lost saved nothing, however far
    // it had come, and an update tells the files it stored from those it found unchanged.
    std::string summary = "Summary: " + job.summaryText();
    if (job.saved()) {
        std::error_code sizeError;
        const std::string archivePath = job.keptAs().empty() ? request.output_path : job.keptAs();
        const auto archiveSize = std::filesystem::file_size(archivePath, sizeError);
        summary += ", " + group_digits(static_cast<std::uint64_t>(job.processed())) + " bytes read, archive " +
                   (sizeError ? std::string("?") : group_digits(archiveSize)) + " bytes";
    }
    std::printf("%s, %s\n", summary.c_str(), elapsed);
    std::fflush(stdout);
    if (job.cancelled()) {
        std::string held = "the archive holds what was stored before.";
        if (!job.keptAs().empty())
            held = options.archive + " is left as it was; what was stored is kept in " + job.keptAs() + ".";
        else if (job.discarded())
            held = options.archive + " is left as it was; nothing was stored.";
        host.notice("Cancelled after " + group_digits(job.filesDone()) + " of " + group_digits(job.fileCount()) +
                    " files (" + group_digits(static_cast<std::uint64_t>(job.processed())) + " of " +
                    group_digits(static_cast<std::uint64_t>(job.total())) + " bytes); " + held);
        return kExitCancelled;
    }
    if (job.nothingFound()) {
        host.notice("stowbox-cli backup: Nothing to back up");
        return 1;
    }
    if (!options.copyTo.empty() && job.saved()) {
        logFile.close();
        TerminalStatus status(::isatty(STDERR_FILENO) == 1);
        try {
            const std::string copy = copyArchiveOffsite(request.output_path, options.logFile, options.copyTo,
                                                        terminalProgress(status, "Copying to " + options.copyTo));
            status.print(stdout, "Copied to " + oneLine(copy));
        } catch (const std::exception& e) {
            status.print(stderr, "stowbox-cli backup: copy to " + oneLine(options.copyTo) + " failed: " +
                                     oneLine(e.what()) + "; the archive is kept at " + request.output_path);
            return 1;
        }
    }
    return request.success ? 0 : 1;
}

} // namespace sb::cli
