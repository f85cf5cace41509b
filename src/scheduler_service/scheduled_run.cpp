#include "scheduler_service/scheduled_run.h"

#include "archive/reg_entry.h"
#include "backup/backup_run.h"
#include "common/fd_io.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/util.h"
#include "offsite/remote_history.h"
#include "profiles/catalogue.h"
#include "profiles/script_host.h"
#include "profiles/shipped_data.h"
#include "scheduler_service/activator.h"
#include "scheduler_service/desktop_notification.h"
#include "scheduler_service/persistence.h"
#include "scheduler_service/service_log.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sb {

namespace {

// Creates a new file that only its owner may read: logs name the files of a backup. The name is predictable and
// its folder may be shared, so nothing already at it (another user's link or file) is ever opened.
std::FILE* openPrivateFile(const std::string& path) {
    UniqueFd fd = openPrivate(path, PrivateOpen::CreateNew);
    if (!fd)
        return nullptr;
    std::FILE* file = ::fdopen(fd.get(), "wb");
    if (file != nullptr)
        fd.release(); // the stream closes it now
    return file;
}

// The run's log: one CR LF line per event, flushed at once. A log that could not be created swallows lines.
class RunLog {
public:
    explicit RunLog(const std::string& path)
        : m_file(openPrivateFile(path), &std::fclose) {}

    bool isOpen() const { return m_file != nullptr; }

    void plain(const std::string& text) {
        if (!m_file)
            return;
        std::fputs((text + "\r\n").c_str(), m_file.get());
        std::fflush(m_file.get());
    }

    void timed(const std::string& text) { plain("[" + localTimeText(nowSeconds()) + "]: " + text); }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file;
};

// A path as logs show it: in double quotes, with an ampersand before every double quote or ampersand inside.
std::string quotedPath(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '&')
            out += '&';
        out += c;
    }
    return out + "\"";
}

// Joins a folder and a file name with exactly one separator.
std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The log of a run whose output folder takes no log: <settings folder>/logs/<log file name>.
std::string fallbackLogPath(const std::string& logPath) {
    try {
        const std::filesystem::path folder = std::filesystem::path(settings_file_path("logs"));
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        return (folder / std::filesystem::path(logPath).filename()).string();
    } catch (const std::exception&) {
        return {};
    }
}

// Tells the user's desktop, and says where the details are.
void announceFailure(const RunOutcome& outcome) {
    std::string body = outcome.result;
    if (!outcome.log.empty())
        body += "\nLog: " + outcome.log;
    notifyDesktop("Scheduled backup failed", body);
}

// The run's failed items, in the run's own words, as they happen.
class RunItemLog : public BackupEventSink {
public:
    explicit RunItemLog(RunLog& log)
        : m_log(log) {}

    void backupEvent(const BackupEvent& event) override {
        if (const auto* file = std::get_if<backup_event::FileFailed>(&event)) {
            m_log.timed("filename: " + quotedPath(file->path) + ", error: " + file->reason);
            ++m_failed;
        } else if (const auto* reg = std::get_if<backup_event::RegistryItemFailed>(&event)) {
            m_log.timed("registry: " + formatRegEntry(reg->root, reg->keyPath) + ", error: " + reg->reason);
            ++m_failed;
        } else if (const auto* changed = std::get_if<backup_event::FileChangedWhileRead>(&event)) {
            m_log.timed("filename: " + quotedPath(changed->path) + ", changed while it was read; stored as read");
        } else if (const auto* db = std::get_if<backup_event::DatabaseStoredAsIs>(&event)) {
            m_log.timed("filename: " + quotedPath(db->path) +
                        ", database stored as it is with its -wal file: " + db->reason);
        } else if (const auto* skipped = std::get_if<backup_event::PathSkipped>(&event)) {
            m_log.timed("filename: " + quotedPath(oneLine(skipped->path)) + ", skipped: " + skipped->reason);
        } else if (const auto* own = std::get_if<backup_event::OwnOutputSkipped>(&event)) {
            // Storing the run's own archive or log would copy a file that is being written at that moment.
            m_log.timed("filename: " + quotedPath(own->path) +
                        ", error: the archive or log of this run is not stored in itself");
        }
    }

    // A profile item whose profile no script declares today (the program's script was removed or renamed).
    void profileMissing(const std::string& name) {
        m_log.timed("profile: " + quotedPath(oneLine(name)) + ", error: no profile script declares it any more");
        ++m_failed;
    }

    std::size_t failed() const { return m_failed; }

private:
    RunLog& m_log;
    std::size_t m_failed = 0;
};

void announceSuccess(const RunOutcome& outcome) {
    std::string body = outcome.archive + " (" + humanSize(outcome.size) + ")";
    if (!outcome.copy.empty())
        body += "\nCopy: " + outcome.copy;
    notifyDesktop("Scheduled backup done", body);
}

// The steps after a committed run: the off-site copy, then the keep rule, each reported in the run's log and
// the service log. A failed copy marks the run failed (it is announced) but leaves every local file in place.
void afterCommit(const x::after_run_settings& after, bool incremental, const RunFileNames& names,
                 const std::string& logPath, RunLog& log, RunOutcome& outcome, std::stop_token stop) {
    const bool itemsFailed = outcome.failed;
    bool copied = false;
    if (!after.copy_to.empty()) {
        log.timed("copying to " + after.copy_to + " ...");
        try {
            outcome.copy = copyArchiveOffsite(names.archive, logPath, after.copy_to, {}, stop);
            copied = true;
            log.timed("copied to " + outcome.copy);
            serviceLog(LOG_INFO, "scheduled backup copied to " + outcome.copy);
        } catch (const std::exception& e) {
            outcome.copy = std::string("failed: ") + e.what();
            outcome.result += "; copy to " + after.copy_to + " failed: " + e.what();
            outcome.failed = true;
            log.timed("copy to " + after.copy_to + " failed: " + e.what());
            serviceLog(LOG_ERR, "scheduled backup: copy to " + after.copy_to + " failed: " + e.what());
        }
    }
    // Older archives go only when the new one is complete, in a folder of time-stamped archives, and not while
    // the copies fail: the older archives may then be the only ones that exist anywhere else.
    if (incremental || itemsFailed || after.keeps_all() || (!after.copy_to.empty() && !copied))
        return;
    const KeepRule rule{after.keep_last, after.keep_daily, after.keep_weekly, after.keep_monthly};
    auto report = [&](const std::string& where, const PruneResult& result) {
        for (const std::string& name : result.removed) {
            log.timed("pruned: " + where + name);
            serviceLog(LOG_INFO, "scheduled backup pruned " + where + name + " (keep " + rule.text() + ")");
        }
        for (const std::string& failure : result.failures) {
            log.timed("prune failed: " + where + failure);
            serviceLog(LOG_WARNING, "scheduled backup: cannot prune " + where + failure);
        }
    };
    // The wizard's automatic names in the same folder are archives of the same history.
    const StampNames stampNames = StampNames::configured();
    try {
        const PruneResult local =
            pruneFolder(std::filesystem::path(names.archive).parent_path().string(), rule, false, stampNames);
        for (const std::string& name : local.removed)
            outcome.pruned.push_back(name);
        report("", local);
    } catch (const std::exception& e) {
        log.timed(std::string("prune failed: ") + e.what());
        serviceLog(LOG_WARNING, std::string("scheduled backup: prune failed: ") + e.what());
    }
    if (!after.prune_remote || !copied)
        return;
    try {
        report(after.copy_to + " ", pruneRemoteFolder(after.copy_to, rule, false, stampNames));
    } catch (const std::exception& e) {
        log.timed("prune of " + after.copy_to + " failed: " + e.what());
        serviceLog(LOG_WARNING, "scheduled backup: prune of " + after.copy_to + " failed: " + e.what());
    }
}

struct Stopped : std::runtime_error {
    Stopped()
        : std::runtime_error("the service is stopping; nothing of this run has been committed") {}
};

} // namespace

std::string runTimeStamp(const std::tm& t) {
    char text[96];
    std::snprintf(text, sizeof text, "%d-%d-%d_%d-%d-%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return text;
}

RunFileNames runFileNames(const x::scheduler_settings& s, const std::tm& local) {
    const std::string stamp = runTimeStamp(local);
    if (s.incremental)
        return {s.output_folder, s.output_folder + "_" + stamp + ".log"};
    return {joinPath(s.output_folder, stamp + ".bk"), joinPath(s.output_folder, stamp + ".log")};
}

RunOutcome scheduled_run(const x::scheduler_settings& s, std::stop_token stop) {
    RunOutcome outcome;
    const std::time_t startTime = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&startTime, &local) == nullptr) {
        outcome.result = "failed: could not convert calendar time to local time";
        outcome.failed = true;
        serviceLog(LOG_ERR, "scheduled backup skipped: could not convert calendar time to local time");
        announceFailure(outcome);
        return outcome;
    }
    outcome.started =
        localTimeString(makeLocalTime(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                      static_cast<unsigned>(local.tm_mday), local.tm_hour, local.tm_min, local.tm_sec));
    if (s.output_folder.empty()) {
        outcome.result = "failed: no output folder is set";
        outcome.failed = true;
        serviceLog(LOG_WARNING, "scheduled backup skipped: no output folder is set");
        announceFailure(outcome);
        return outcome;
    }
    const RunFileNames names = runFileNames(s, local);
    outcome.archive = names.archive;
    auto log = std::make_unique<RunLog>(names.log);
    outcome.log = names.log;
    if (!log->isOpen()) {
        serviceLog(LOG_ERR, "scheduled backup: cannot create the log file " + names.log);
        outcome.log = fallbackLogPath(names.log);
        if (!outcome.log.empty())
            log = std::make_unique<RunLog>(outcome.log);
        if (outcome.log.empty() || !log->isOpen()) {
            serviceLog(LOG_ERR, "scheduled backup: cannot create a log file in the service's folder either");
            outcome.log.clear();
        } else {
            serviceLog(LOG_INFO, "scheduled backup: the log goes to " + outcome.log);
        }
    }
    serviceLog(LOG_INFO, "scheduled backup started: " + names.archive);

    log->timed("creating archive file: " + quotedPath(names.archive));
    // Nothing is committed unless the run reaches its end; the run rolls back an open transaction when it is
    // destroyed, so a failed or stopped run leaves the archive as it was before the run.
    RunItemLog items(*log);
    BackupRunOptions options;
    options.outputPath = names.archive;
    options.incremental = s.incremental;
    options.otherOutputs.push_back(outcome.log.empty() ? names.log : outcome.log);
    BackupRun run(std::move(options), items, stop);
    if (!run.open()) {
        if (run.archiveBusy()) {
            // Another run writes this archive (two services, or the window): this one changes nothing.
            log->timed(std::string("failed: ") + kArchiveBusyText);
            serviceLog(LOG_ERR, "scheduled backup failed: " + names.archive + ": " + kArchiveBusyText);
            outcome.result = std::string("failed: ") + kArchiveBusyText;
        } else {
            log->plain("failed to create archive file!");
            serviceLog(LOG_ERR, "scheduled backup failed: cannot create archive file " + names.archive);
            outcome.result = "failed: cannot create archive file " + names.archive;
        }
        outcome.failed = true;
        announceFailure(outcome);
        return outcome;
    }
    log->timed("archive file has been created!");

    try {
        log->timed("scanning files ...");
        if (!s.profiles.empty()) {
            // The scripts run now, as Stowbox runs them, so the run takes what each profile holds today, less
            // what it excludes.
            ProfileCatalogue catalogue;
            ScriptHost(catalogue, ScriptLimits::fromSettings()).run_files(profileScripts(scriptsFolder()));
            for (const std::string& name : s.profiles) {
                if (stop.stop_requested())
                    throw Stopped();
                const Profile* found = nullptr;
                catalogue.for_each([&](int, const Profile& profile) {
                    if (profile.name == name)
                        found = &profile;
                    return found == nullptr;
                });
                if (found)
                    run.scanProfile(*found, run.app(name));
                else
                    items.profileMissing(name);
            }
        }
        for (const auto& item : s.paths) {
            if (stop.stop_requested())
                throw Stopped();
            run.scanPath(run.app(item.app), item.path);
        }
        log->timed(std::to_string(run.filesFound()) + " files have been found!");

        log->timed("scanning registry items ...");
        for (const auto& item : s.regs) {
            if (stop.stop_requested())
                throw Stopped();
            run.scanRegKey(run.app(item.app), item.key);
        }
        log->timed(std::to_string(run.regsFound()) + " registry items have been found!");
        run.finishScan();

        while (run.filesLeft()) {
            if (stop.stop_requested())
                throw Stopped();
            if (run.storeNextFile() == BackupRun::FileStep::Stopped)
                throw Stopped();
        }
        while (run.regsLeft()) {
            if (stop.stop_requested())
                throw Stopped();
            run.storeNextReg();
        }
        run.commit();
        log->timed("done.");
        serviceLog(LOG_INFO, "scheduled backup finished: " + names.archive);
        outcome.result = "done";
        const std::size_t failedItems = items.failed();
        if (failedItems > 0) {
            outcome.result += ", " + std::to_string(failedItems) + (failedItems == 1 ? " item" : " items") + " failed";
            outcome.failed = true;
        }
        std::error_code ec;
        const auto size = std::filesystem::file_size(names.archive, ec);
        outcome.size = ec ? 0 : size;
        afterCommit(s.after, s.incremental, names, outcome.log, *log, outcome, stop);
    } catch (const Stopped& e) {
        log->timed(std::string("failed: ") + e.what());
        serviceLog(LOG_ERR, std::string("scheduled backup failed: ") + e.what());
        outcome.result = std::string("stopped: ") + e.what();
    } catch (const std::exception& e) {
        log->timed(std::string("failed: ") + e.what());
        serviceLog(LOG_ERR, std::string("scheduled backup failed: ") + e.what());
        outcome.result = std::string("failed: ") + e.what();
        outcome.failed = true;
    }
    if (outcome.failed)
        announceFailure(outcome);
    else if (s.after.notify_success && outcome.result == "done")
        announceSuccess(outcome);
    return outcome;
}

} // namespace sb
