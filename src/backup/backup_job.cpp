// The archive creation job: the wizard's order of a backup run and the wording of its log.
#include "backup/backup_job.h"

#include "backup/custom_items.h"
#include "backup/file_scanner.h"
#include "common/text.h"
#include "common/util.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace sb {

namespace {

// The selected identifiers, each converted as strtol does (text without digits counts as 0).
std::set<long> selectedIds(const std::vector<std::string>& texts) {
    // A set drops duplicates and keeps the ids in order: the texts "7" and "07" give the single id
    // 7.
    std::set<long> ids;
    for (const std::string& text : texts)
        ids.insert(std::strtol(text.c_str(), nullptr, 10));
    return ids;
}

constexpr const char* kFailedLine = "Failed! Backup program cannot read files or registry items!";

// A value outside the enum falls through the switch and gives an empty line.
const char* stepLine(BackupStep step) {
    switch (step) {
    case BackupStep::Open:
        return "Create archive";
    case BackupStep::Scan:
        return "Scanning ...";
    case BackupStep::ScanCustomItems:
        return "Scanning custom items ...";
    case BackupStep::StoreRegistry:
        return "Backing up registry items ...";
    case BackupStep::StoreFiles:
        return "Backing up files ...";
    }
    return "";
}

std::vector<JobLogEntry> finishedLines(const backup_event::Finished& end) {
    const auto error = [](std::string text) { return JobLogEntry{LogMark::Error, std::move(text)}; };
    switch (end.outcome) {
    case BackupOutcome::Done:
        return {{LogMark::Info, "Done."}};
    case BackupOutcome::ItemsFailed:
        return {error(kFailedLine)};
    case BackupOutcome::CannotCreate:
        // The create failure line is marked Info; only the reason, when there is one, is logged as
        // an error.
        if (end.reason.empty())
            return {{LogMark::Info, kCreateFailedLine}};
        return {{LogMark::Info, kCreateFailedLine}, error("Reason: " + end.reason)};
    case BackupOutcome::ArchiveBusy:
        return {error(kArchiveBusyText)};
    case BackupOutcome::NothingToDo:
        // Replacing an archive by one that holds nothing (a typing mistake in a profile name) would lose it all.
        return {error("Nothing to back up: the archive at the output path is left as it was."), error(kFailedLine)};
    case BackupOutcome::CommitFailed:
        return {error("Cannot commit!"), error("Reason: " + end.reason), error(kFailedLine)};
    case BackupOutcome::ArchiveLost:
        return {error("Cannot write the archive, nothing of this run was saved: " + end.reason), error(kFailedLine)};
    case BackupOutcome::Unexpected:
        return {error(end.reason), error(kFailedLine)};
    }
    return {};
}

std::string keptApartText(const std::string& path, const std::string& keptAs) {
    return "Cancelled: " + path + " is left as it was; what this run stored is kept in " + keptAs;
}

std::string discardedText(const std::string& path) {
    return "Cancelled before anything was stored: " + path + " is left as it was";
}

} // namespace

// Tests each alternative in turn; Progress and any alternative not listed here fall through to an
// empty list.
std::vector<JobLogEntry> jobLogLines(const BackupEvent& event) {
    namespace ev = backup_event;
    const auto error = [](std::string text) { return std::vector<JobLogEntry>{{LogMark::Error, std::move(text)}}; };
    if (const auto* e = std::get_if<ev::StepStarted>(&event))
        return {{LogMark::Info, stepLine(e->step)}};
    if (const auto* e = std::get_if<ev::ProfileUnsaved>(&event))
        return error("Cannot save profile, name=" + e->name + ", reason: " + e->reason);
    if (const auto* e = std::get_if<ev::CustomItemsUnreadable>(&event))
        return error("Cannot read custom items, reason: " + e->reason);
    if (const auto* e = std::get_if<ev::SizeUnreadable>(&event))
        return error(fileSizeFailureLine(e->path));
    if (const auto* e = std::get_if<ev::ScanTotal>(&event))
        return {{LogMark::Info, "Total " + group_digits(static_cast<std::uint64_t>(e->bytes)) + " bytes"}};
    if (const auto* e = std::get_if<ev::RegistryItemFailed>(&event))
        return error("Cannot save registry item, path=" + rootKeyName(e->root) + "\\" + e->keyPath);
    if (const auto* e = std::get_if<ev::FileFailed>(&event))
        return error("Cannot read file: " + e->path + ", reason: " + e->reason);
    if (const auto* e = std::get_if<ev::FileChangedWhileRead>(&event))
        return {{LogMark::Info, "File changed while it was read: " + e->path}};
    if (const auto* e = std::get_if<ev::DatabaseStoredAsIs>(&event))
        return {{LogMark::Info, "Database stored as it is on disk, with its -wal file: " + e->path +
                                    " (no snapshot: " + e->reason + ")"}};
    if (const auto* e = std::get_if<ev::PathSkipped>(&event))
        return {{LogMark::Info, "Skipped " + oneLine(e->path) + ": " + e->reason}};
    if (const auto* e = std::get_if<ev::KeptApart>(&event))
        return {{LogMark::Info, keptApartText(e->path, e->keptAs)}};
    if (const auto* e = std::get_if<ev::StoppedRunDiscarded>(&event))
        return {{LogMark::Info, discardedText(e->path)}};
    if (const auto* e = std::get_if<ev::Finished>(&event))
        return finishedLines(*e);
    return {};
}

// Progress is shown only as a percentage and status text, never as a log line; every other event
// goes to jobLog line by line, and Finished calls jobFinished only after its own lines have been
// logged.
void BackupHost::jobEvent(const BackupEvent& event) {
    if (const auto* progress = std::get_if<backup_event::Progress>(&event)) {
        const int pct = BackupJob::percentage(progress->processed, progress->total);
        jobProgress(pct);
        jobStatus(BackupJob::statusText(progress->processed, progress->total, pct));
        return;
    }
    for (const JobLogEntry& line : jobLogLines(event))
        jobLog(line.mark, line.text);
    if (std::holds_alternative<backup_event::Finished>(event))
        jobFinished();
}

BackupJob::BackupJob(BackupRequest& request, ProfileList profiles, BackupHost& host)
    : m_request(request)
    , m_profiles(std::move(profiles))
    , m_host(host) {
    // Sorts by id so profiles are scanned in id order; the stable sort keeps the catalogue's order
    // among equal ids.
    std::stable_sort(m_profiles.begin(), m_profiles.end(),
                     [](const NumberedProfile& a, const NumberedProfile& b) { return a.id < b.id; });
}

int BackupJob::percentage(std::int64_t processed, std::int64_t total) {
    // With no total, any progress counts as complete: processed 5 of 0 gives 100, and 0 of 0 gives
    // 0.
    if (total <= 0)
        return processed > 0 ? 100 : 0;
    // Computed in double so processed × 100 cannot overflow int64; 1,024,000 of 5,120,000 gives
    // 20.0, truncated to 20.
    const double value = static_cast<double>(processed) * 100.0 / static_cast<double>(total);
    // The clamp covers processed beyond total (above 100) and negative counts (below 0).
    return std::clamp(static_cast<int>(value), 0, 100);
}

std::string BackupJob::statusText(std::int64_t processed, std::int64_t total, int percentage) {
    // Negative counts are shown as 0 before the cast to unsigned.
    return group_digits(static_cast<std::uint64_t>(std::max<std::int64_t>(processed, 0))) + " bytes processed / " +
           group_digits(static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0))) + " bytes total, " +
           std::to_string(percentage) + "% completed ...";
}

void BackupJob::backupEvent(const BackupEvent& event) {
    // The job's counters are updated before report() forwards the event, so a host reading the
    // getters inside jobEvent sees the new values.
    if (const auto* progress = std::get_if<backup_event::Progress>(&event))
        m_processed = progress->processed;
    else if (const auto* total = std::get_if<backup_event::ScanTotal>(&event))
        m_total = total->bytes;
    else if (const auto* kept = std::get_if<backup_event::KeptApart>(&event))
        m_keptAs = kept->keptAs;
    else if (std::holds_alternative<backup_event::StoppedRunDiscarded>(event))
        m_discarded = true;
    else if (std::holds_alternative<backup_event::FileFailed>(event) ||
             std::holds_alternative<backup_event::RegistryItemFailed>(event))
        ++m_itemsFailed;
    report(event);
}

void BackupJob::run(std::stop_token stop) {
    // Each path below assigns end; a throwing run gets its outcome from the exception, with what()
    // as the reason.
    backup_event::Finished end;
    try {
        end = runSteps(stop);
    } catch (const RunAborted& e) {
        // The writer is gone by now: its transaction rolled back, a new archive's temporary file removed.
        end = {BackupOutcome::ArchiveLost, e.what()};
    } catch (const std::exception& e) {
        // Nothing unforeseen may end the program; the writer has been closed, rolling back what was not
        // committed.
        end = {BackupOutcome::Unexpected, e.what()};
    }
    // Only Done sets success; ItemsFailed leaves it false even though saved() is true for it.
    m_request.success = end.outcome == BackupOutcome::Done;
    // The reason and outcome are stored before report(end), so a host reading them after its
    // finished call sees final values.
    m_reason = end.reason;
    m_outcome = end.outcome;
    report(end);
}

bool BackupJob::saved() const {
    const BackupOutcome outcome = m_outcome.load();
    // A discarded cancelled run can still end with Done or ItemsFailed, which is why m_discarded
    // is checked as well.
    return (outcome == BackupOutcome::Done || outcome == BackupOutcome::ItemsFailed) && !m_discarded.load();
}

namespace {

std::string countText(std::size_t n, const char* one, const char* many) {
    // One item takes the singular: 1 gives "1 file stored", 2 gives "2 files stored".
    return group_digits(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string BackupJob::summaryText() const {
    if (saved()) {
        std::string text = countText(m_filesStored.load(), "file stored", "files stored");
        // The unchanged count appears in any update, even when it is 0, and otherwise only when
        // some file was unchanged.
        if (m_updating.load() || m_filesUnchanged.load() > 0)
            text += ", " + group_digits(m_filesUnchanged.load()) + " unchanged";
        return text + ", " + group_digits(m_filesFailed.load()) + " failed";
    }
    std::string why;
    switch (m_outcome.load()) {
    case BackupOutcome::CannotCreate:
        why = "the archive could not be created";
        break;
    case BackupOutcome::ArchiveBusy:
        why = "the archive is in use by another backup";
        break;
    case BackupOutcome::NothingToDo:
        why = "there was nothing to back up";
        break;
    case BackupOutcome::CommitFailed:
        why = "the archive could not be committed";
        break;
    case BackupOutcome::ArchiveLost:
        why = "the archive could not be written";
        break;
    // Done or ItemsFailed reach this switch only when saved() was false, that is, when the
    // cancelled run was discarded.
    case BackupOutcome::Done:
    case BackupOutcome::ItemsFailed:
        why = "the backup was cancelled before anything was stored";
        break;
    // Unexpected has no text of its own, so the reason stands alone after "nothing was saved: ".
    case BackupOutcome::Unexpected:
        break;
    }
    if (!m_reason.empty())
        why += why.empty() ? m_reason : " (" + m_reason + ")";
    return "nothing was saved: " + why;
}

backup_event::Finished BackupJob::runSteps(const std::stop_token& stop) {
    const auto cancelled = [&stop] { return stop.stop_requested(); };
    BackupRunOptions options;
    options.outputPath = m_request.output_path;
    options.incremental = m_request.incremental;
    options.threads = m_request.threads;
    if (m_request.ignore_desktop_ini)
        options.skipNames.push_back("desktop.ini");
    BackupRun run(std::move(options), *this, stop);

    report(backup_event::StepStarted{BackupStep::Open});
    std::string reason;
    // When open fails, the run ends here without a scan and m_archiveReady stays false;
    // archiveBusy() decides which of the two outcomes is reported.
    if (!run.open(&reason))
        return {run.archiveBusy() ? BackupOutcome::ArchiveBusy : BackupOutcome::CannotCreate, reason};
    m_archiveReady = true;

    report(backup_event::StepStarted{BackupStep::Scan});
    bool scanFailed = false;
    const std::set<long> selected = selectedIds(m_request.selected_profiles);
    for (const NumberedProfile& entry : m_profiles) {
        // The stop is tested before each profile, and the remaining profiles are not scanned.
        if (cancelled()) {
            m_cancelled = true;
            break;
        }
        // A null profile, or one whose id was not selected, is passed over.
        if (!entry.profile || !selected.count(static_cast<long>(entry.id)))
            continue;
        std::int64_t appId = 0;
        try {
            appId = run.app(entry.profile->name);
        } catch (const RunAborted&) {
            throw;
        } catch (const std::exception& e) {
            scanFailed = true;
            report(backup_event::ProfileUnsaved{entry.profile->name, e.what()});
            continue;
        }
        run.scanProfile(*entry.profile, appId);
        if (cancelled())
            m_cancelled = true;
    }

    if (m_request.include_custom_items) {
        std::int64_t appId = 0;
        bool haveApp = true;
        try {
            appId = run.app(kCustomItemsAppName);
        } catch (const RunAborted&) {
            throw;
        } catch (const std::exception& e) {
            haveApp = false;
            scanFailed = true;
            report(backup_event::ProfileUnsaved{kCustomItemsAppName, e.what()});
        }
        // This step is announced even when app() failed; only the loading and scanning of the
        // custom items depend on it.
        report(backup_event::StepStarted{BackupStep::ScanCustomItems});
        if (haveApp) {
            CustomItems custom;
            try {
                custom.load();
            } catch (const std::exception& e) {
                // The items read before the failing value are still backed up.
                scanFailed = true;
                report(backup_event::CustomItemsUnreadable{e.what()});
            }
            // Scans whatever load() read, including the items read before a failure.
            run.scanCustomItems(custom, appId);
        }
    }

    // Captured before finishScan so a scan cut short by a Cancel is never taken for an empty
    // selection.
    const bool cancelledInScan = m_cancelled;
    // Both counters start again from zero; from here backupEvent sets them from the run's
    // ScanTotal and Progress events.
    m_processed = 0;
    m_total = 0;
    run.finishScan();
    m_fileCount = run.fileCount();
    m_updating = run.updating();
    m_nothingFound = run.fileCount() == 0 && run.regsFound() == 0 && !cancelledInScan;
    if (cancelled())
        m_cancelled = true;

    report(backup_event::StepStarted{BackupStep::StoreRegistry});
    while (run.regsLeft())
        run.storeNextReg();

    report(backup_event::StepStarted{BackupStep::StoreFiles});
    // The stop is tested before each file; storeNextFile returning Stopped means the stop came
    // while that file was being stored.
    while (run.filesLeft()) {
        if (cancelled()) {
            m_cancelled = true;
            break;
        }
        const BackupRun::FileStep step = run.storeNextFile();
        if (step == BackupRun::FileStep::Stopped) {
            m_cancelled = true;
            break;
        }
        if (step == BackupRun::FileStep::Stored)
            ++m_filesStored;
        else if (step == BackupRun::FileStep::Unchanged)
            ++m_filesUnchanged;
        else if (step == BackupRun::FileStep::Failed)
            ++m_filesFailed;
        // Skipped files count towards neither filesDone nor any of the three result counts.
        if (step != BackupRun::FileStep::Skipped)
            ++m_filesDone;
        // fileCount is read again after every file instead of being kept from the scan.
        m_fileCount = run.fileCount();
    }

    // Returns before either commit, so a file already at the output path is not replaced by an
    // empty archive.
    if (m_nothingFound && !run.updating() && path_is_usable(m_request.output_path))
        return {BackupOutcome::NothingToDo, {}};
    try {
        // A cancelled run still commits, through commitStopped, so what it stored before the stop
        // is kept.
        if (m_cancelled)
            run.commitStopped();
        else
            run.commit();
    } catch (const std::exception& e) {
        return {BackupOutcome::CommitFailed, e.what()};
    }
    // ItemsFailed covers a profile or the custom items that could not be scanned, as well as every
    // file or registry failure counted in backupEvent.
    return {scanFailed || m_itemsFailed > 0 ? BackupOutcome::ItemsFailed : BackupOutcome::Done, {}};
}

} // namespace sb
