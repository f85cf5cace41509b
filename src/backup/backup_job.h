// The archive creation job: scans the selected profiles and the custom items, then writes every registry key and
// file into a new archive or an incremental update of an existing one (a BackupRun driven in the job's order),
// reporting log lines, a status text and a percentage to its host. It runs on a worker thread (std::jthread); a stop
// request on its stop_token is the Cancel: it is tested between profiles, paths, registry entries and files and after
// every stored chunk, and it never skips the commit, so what was stored before the Cancel is kept. A file cut short by
// the Cancel is left out whole (an update keeps its previous version), so no stored file ever lacks part of its
// content.
#pragma once

#include "backup/backup_run.h"
#include "backup/items.h"
#include "backup/job_log.h"

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace sb {

// What the backup wizard (or the command line) asks of the job.
struct BackupRequest {
    std::vector<std::string> selected_profiles; // decimal profile identifiers, as the source page lists them
    std::string output_path;
    bool success = false; // written by the job: true when every step succeeded
    bool ignore_desktop_ini = true;
    bool include_custom_items = false;
    bool incremental = false;
    // Encoder threads that compress file content; 0 means one per processor.
    unsigned threads = 0;
};

// How the job reaches whoever shows it: a wizard page, the command line, the scheduler or a test. Every call
// comes from the worker thread. jobLog and jobStatus hand over text that lives only for the call, so a window
// must take it before returning (a blocking call onto its thread); jobProgress and jobFinished carry values
// only and may be queued.
class BackupHost {
public:
    virtual ~BackupHost() = default;
    // One log line (WM_JOB_LOG); the receiver stamps it with its local time.
    virtual void jobLog(LogMark mark, const std::string& text) = 0;
    // The progress text (WM_JOB_STATUS).
    virtual void jobStatus(const std::string& text) = 0;
    // The percentage 0..100 (WM_JOB_PROGRESS); also meant for the main window's taskbar progress.
    virtual void jobProgress(int percentage) = 0;
    // The job has ended (WM_JOB_FINISHED): the archive is closed and the request's success flag is final.
    virtual void jobFinished() = 0;
    // Every event of the job in order, the run's and the job's own steps and end. The default shows it as the
    // wizard does: the lines of jobLogLines, a progress event as percentage and status text, and the end as its
    // lines followed by jobFinished. A host that treats some events on their own overrides it.
    virtual void jobEvent(const BackupEvent& event);
};

// One line of the job's log.
struct JobLogEntry {
    LogMark mark = LogMark::Info;
    std::string text;
};
// The lines the job's log shows for an event, in order; none for progress and for the run's own outputs.
std::vector<JobLogEntry> jobLogLines(const BackupEvent& event);

// The first line of a backup log, logged by the host as it starts the worker.
inline constexpr const char* kBackupRunningLine = "Backup process is running ...";
inline constexpr const char* kCreateFailedLine =
    "Failed to create output archive file! Please choose another output folder or filename and try again.";
inline constexpr const char* kCustomItemsAppName = "Custom items";

// Typical use on a worker thread, cancelled by request_stop() on the thread (or a stop_source of one's own):
//   BackupJob job(request, ProfileCatalogue::instance().profiles(), host);
//   std::jthread worker([&job](std::stop_token stop) { job.run(stop); });
class BackupJob : private BackupEventSink {
public:
    // profiles: the catalogue's profiles; the request selects among them by identifier. The request and the host
    // must outlive run(). Destroy the job only after its worker thread has ended.
    BackupJob(BackupRequest& request, ProfileList profiles, BackupHost& host);

    // The worker's entry: everything from "Create archive" to the finished call, which is always made once.
    void run(std::stop_token stop = {});

    // Raw content bytes stored so far and the scanned total; read them after the finished call.
    std::int64_t processed() const { return m_processed.load(); }
    std::int64_t total() const { return m_total.load(); }
    // False when the archive could not be created or prepared (nothing was written).
    bool archiveReady() const { return m_archiveReady.load(); }
    // True when a stop request cut the run short (what was stored before it is committed, see keptAs()).
    bool cancelled() const { return m_cancelled.load(); }
    // Where a cancelled run kept what it stored, when a file at the output path was left as it was; empty
    // otherwise. Read after the finished call.
    std::string keptAs() const { return m_keptAs; }
    // True when a cancelled run had stored nothing and left a file at the output path as it was.
    bool discarded() const { return m_discarded.load(); }
    // True when the selection expanded to no file and no registry key.
    bool nothingFound() const { return m_nothingFound.load(); }
    // Files handled so far (stored, found unchanged or failed) and the files the scan found.
    std::size_t filesDone() const { return m_filesDone.load(); }
    std::size_t fileCount() const { return m_fileCount.load(); }
    // Of the files handled: stored by this run, left as an update found them, failed.
    std::size_t filesStored() const { return m_filesStored.load(); }
    std::size_t filesUnchanged() const { return m_filesUnchanged.load(); }
    std::size_t filesFailed() const { return m_filesFailed.load(); }
    // How the run ended; read after the finished call.
    BackupOutcome outcome() const { return m_outcome.load(); }
    // Whether the archive keeps this run's work (its commit went through); read after the finished call.
    bool saved() const;
    // What really happened, for a summary: "2 files stored, 26 unchanged, 0 failed" (unchanged in an update), or
    // "nothing was saved: " and why. Read after the finished call.
    std::string summaryText() const;

    // processed × 100 / total, truncated, kept within 0..100; with a total of 0, 100 once anything was stored.
    static int percentage(std::int64_t processed, std::int64_t total);
    // "1,024,000 bytes processed / 5,120,000 bytes total, 20% completed ..."
    static std::string statusText(std::int64_t processed, std::int64_t total, int percentage);
    // The progress text once the job has finished: the total as processed, 100% (also when the total is 0).
    static std::string finishedStatusText(std::int64_t total) { return statusText(total, total, 100); }

private:
    // Everything up to the end's event; a failure that ends the run propagates, the run's writer already gone.
    backup_event::Finished runSteps(const std::stop_token& stop);
    // The run's events: counted here, then shown by the host.
    void backupEvent(const BackupEvent& event) override;
    void report(const BackupEvent& event) { m_host.jobEvent(event); }

    BackupRequest& m_request;
    ProfileList m_profiles;
    BackupHost& m_host;
    std::atomic<std::int64_t> m_processed{0};
    std::atomic<std::int64_t> m_total{0};
    std::atomic<bool> m_archiveReady{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_nothingFound{false};
    std::atomic<std::size_t> m_filesDone{0};
    std::atomic<std::size_t> m_filesStored{0};
    std::atomic<std::size_t> m_filesUnchanged{0};
    std::atomic<std::size_t> m_filesFailed{0};
    std::atomic<bool> m_updating{false};
    std::atomic<BackupOutcome> m_outcome{BackupOutcome::Unexpected};
    std::string m_reason; // written by the worker before its finished call
    std::atomic<std::size_t> m_fileCount{0};
    std::size_t m_itemsFailed = 0;
    std::string m_keptAs; // written by the worker before its finished call
    std::atomic<bool> m_discarded{false};
};

} // namespace sb
