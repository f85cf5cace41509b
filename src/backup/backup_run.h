// One backup run in steps: open the archive, scan what the run covers, store the registry keys, store the files,
// commit. The caller owns the loop, as with SQLite's online backup: it calls the steps in its order, one item at
// a time, asks between items whether to go on, and decides what a stop means (commit what is stored, or nothing).
// What happens to single items, the size total and the progress is reported to one sink as typed events; the
// wording of a log is the caller's.
//
// Guarantees: everything is stored inside one transaction, and nothing is committed before commit(), so a run
// that is abandoned (destroyed, or ended by an exception) leaves an existing archive as it was and removes a new
// archive's temporary file. Each file is stored all or nothing: a file cut short by a stop, or failing part-way,
// leaves no row behind (an update keeps its previous version). The archive being written, SQLite's files beside
// it and the other outputs the caller names are never stored into it. A failure that ends the transaction (a full
// disk, an I/O error) propagates as RunAborted from whichever step meets it; every other failure of one item is
// reported and the run goes on.
#pragma once

#include "archive/archive_writer.h"
#include "backup/file_scanner.h"
#include "backup/items.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace sb {

struct CustomItems;

// Opens the writer for a run and begins the run's transaction. A new archive is created unless incremental is
// on and something usable exists at path; then that archive is opened and prepared for an update inside the
// same transaction. Returns false when the archive cannot be created; throws when opening or preparing fails.
// *updating tells whether an existing archive is being updated.
bool openArchiveForRun(ArchiveWriter& writer, const std::string& path, bool incremental, bool* updating = nullptr);

// Lets the writer read and compress the content of the files a run is about to store ahead of it, with threads
// encoders (0: one per processor); in an update only the files that look changed are planned. With one encoder
// nothing is planned: the run reads and compresses each file itself, on its own thread.
// The plan views items, which must stay as they are until the writer's plan ends (ArchiveWriter::dropPlan).
void planContent(ArchiveWriter& writer, const FileList& items, bool updating, unsigned threads);

// Whether path names the archive being written, or one of SQLite's companion files beside it (journal, WAL,
// shared memory): by text ("/" and "\" counting as equal) or by being the same file. A new archive is written
// under a temporary name until its commit; the matcher knows both names.
class OutputFileMatcher {
public:
    explicit OutputFileMatcher(const std::string& outputPath, const std::string& workingPath = {});
    bool matches(const std::string& path) const;
    // The same for a path whose stat gave facts.
    bool matches(const std::string& path, const FileFacts& facts) const;

private:
    struct Name {
        std::string path;
        bool haveId = false;
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
    };
    static Name identify(const std::string& path);
    bool isOutput(const std::string& path, const FileFacts& facts) const;

    std::vector<Name> m_names;
};

// Why a run did not start when another run writes the same archive.
inline constexpr const char* kArchiveBusyText = "The archive is in use by another backup.";
// How long a run waits for another run to let go of its archive.
inline constexpr std::chrono::milliseconds kArchiveLockWait{2000};

// The steps a caller reports between the run's own events; the run itself reports none of them.
enum class BackupStep { Open, Scan, ScanCustomItems, StoreRegistry, StoreFiles };

// How a run ended, as its caller decides it.
enum class BackupOutcome {
    Done,         // committed, nothing failed
    ItemsFailed,  // committed, but some profile, item or file could not be saved
    CannotCreate, // the archive could not be created or opened; nothing was written
    ArchiveBusy,  // another run holds the archive's lock; nothing was written
    NothingToDo,  // nothing was found and an archive at the output path was left as it was
    CommitFailed, // the commit failed; nothing of the run was saved
    ArchiveLost,  // the transaction was lost part-way (full disk, I/O error); nothing of the run was saved
    Unexpected,   // any other failure that ended the run
};

namespace backup_event {

struct StepStarted {
    BackupStep step;
};
// The profile's row could not be added: its items are not scanned.
struct ProfileUnsaved {
    std::string name;
    std::string reason;
};
// Reading the custom items stopped at a failure; what was read before it is backed up.
struct CustomItemsUnreadable {
    std::string reason;
};
// The size of a listed file could not be read; it counts as 0 in the total.
struct SizeUnreadable {
    std::string path;
};
// The scan has ended: the sum of the listed files' sizes.
struct ScanTotal {
    std::int64_t bytes = 0;
};
struct RegistryItemFailed {
    HKEY root = HKEY_NULL;
    std::string keyPath;
    std::string reason;
};
struct FileFailed {
    std::string path;
    std::string reason;
};
// A file grew or shrank while it was read: it is stored as read, its row holding the bytes stored.
struct FileChangedWhileRead {
    std::string path;
};
// A listed file is the archive, one of SQLite's files beside it, or another output of the caller.
struct OwnOutputSkipped {
    std::string path;
};
// A database could not be read as a snapshot (a program holds it locked): it was stored as it is on disk, with
// its -wal and -journal files stored right after it.
struct DatabaseStoredAsIs {
    std::string path;
    std::string reason;
};
// A declared path is left out: it lies in a virtual file system of the system (/proc, /sys, /dev, a proc or sysfs
// mount), whose "files" are live views of the kernel, or it holds a NUL character.
struct PathSkipped {
    std::string path;
    std::string reason;
};
// After every stored chunk: raw content bytes stored so far and the scan's total.
struct Progress {
    std::int64_t processed = 0;
    std::int64_t total = 0;
};
// A stopped run left the file at its output path as it was; what it stored is kept in keptAs beside it.
struct KeptApart {
    std::string path;
    std::string keptAs;
};
// A stopped run that had stored nothing left the file at its output path as it was and kept nothing.
struct StoppedRunDiscarded {
    std::string path;
};
struct Finished {
    BackupOutcome outcome = BackupOutcome::Done;
    std::string reason; // why it failed, where the outcome has a reason
};

} // namespace backup_event

using BackupEvent =
    std::variant<backup_event::StepStarted, backup_event::ProfileUnsaved, backup_event::CustomItemsUnreadable,
                 backup_event::SizeUnreadable, backup_event::ScanTotal, backup_event::RegistryItemFailed,
                 backup_event::FileFailed, backup_event::FileChangedWhileRead, backup_event::OwnOutputSkipped,
                 backup_event::PathSkipped, backup_event::DatabaseStoredAsIs, backup_event::Progress,
                 backup_event::KeptApart, backup_event::StoppedRunDiscarded, backup_event::Finished>;

// Receives the events of a run, on the thread that calls its steps.
class BackupEventSink {
public:
    virtual ~BackupEventSink() = default;
    virtual void backupEvent(const BackupEvent& event) = 0;
};

struct BackupRunOptions {
    std::string outputPath;
    // Update an archive that exists at outputPath instead of replacing it.
    bool incremental = false;
    // Encoder threads that compress file content; 0 means one per processor.
    unsigned threads = 0;
    // File names the folder walk leaves out, ignoring case.
    std::vector<std::string> skipNames;
    // Files the caller writes during the run (its log): listed ones are skipped like the archive itself.
    std::vector<std::string> otherOutputs;
};

class BackupRun {
public:
    // A stop request on stop ends the file being stored after its current chunk (storeNextFile then gives
    // Stopped) and the scan between items; asking between items is the caller's.
    BackupRun(BackupRunOptions options, BackupEventSink& sink, std::stop_token stop = {});
    ~BackupRun();
    BackupRun(const BackupRun&) = delete;
    BackupRun& operator=(const BackupRun&) = delete;

    // Step 1: takes the archive path's lock for the whole run (waiting up to kArchiveLockWait for another run),
    // creates the archive, or opens it for an update, and begins the transaction. False when that fails; *reason
    // then says why, and archiveBusy() tells whether another run held the lock (nothing was touched then).
    bool open(std::string* reason = nullptr);
    bool archiveBusy() const { return m_busy; }
    bool updating() const { return m_updating; }

    // Step 2: what the run covers. app() gives the apps row of a profile name, adding it; it throws when it
    // cannot. The scan functions append files and registry keys under that row.
    std::int64_t app(const std::string& name);
    void scanProfile(const Profile& profile, std::int64_t appId);
    void scanCustomItems(const CustomItems& custom, std::int64_t appId);
    void scanPath(std::int64_t appId, const std::string& path);
    void scanRegKey(std::int64_t appId, const RegKeyRef& key);
    // Listed so far, the run's own outputs included.
    std::size_t filesFound() const { return m_scanner.items.size(); }
    std::size_t regsFound() const { return m_regs.size(); }
    // Ends the scan: leaves the run's own outputs out (reported in their place as storeNextFile goes), reads
    // every file's state once and sums the sizes (SizeUnreadable for each that cannot be read, then ScanTotal).
    void finishScan();
    // The files left to store after finishScan, and their total size.
    std::size_t fileCount() const { return m_scanner.items.size() + m_companionsTaken; }
    std::int64_t total() const { return m_total; }

    // Step 3: stores the next registry key; a failure is reported (RegistryItemFailed) and counts as done.
    bool regsLeft() const { return m_nextReg < m_regs.size(); }
    void storeNextReg();

    // Step 4: stores the next file (in an update, only when it has changed). Failures are reported (FileFailed),
    // and so is a file that changed size while it was read (FileChangedWhileRead, still Stored).
    //
    // SQLite's files beside a listed file (NAME-wal, -shm, -journal) wait for it: a database stored as a snapshot
    // needs none of them (an update drops those an earlier run stored), one stored as it is on disk takes its
    // -wal and -journal files right after it (DatabaseStoredAsIs), and any other file's are stored as files of
    // their own. Those that are stored then count in fileCount().
    enum class FileStep { Stored, Unchanged, Failed, Skipped, Stopped };
    bool filesLeft() const {
        return !m_pending.empty() || m_nextFile < m_scanner.items.size() || m_nextOwn < m_ownOutputs.size();
    }
    FileStep storeNextFile();

    // Step 5: ends an update's bookkeeping and commits everything stored. Throws when that fails, and then
    // nothing of the run is saved.
    void commit();
    // The end of a run stopped before it handled every item (a cancel): what was stored is committed, but never
    // over a file that is at the output path. A new archive whose path holds a file is kept apart beside it
    // (KeptApart, see TemporaryArchive::publishApart) or, when the run stored nothing, discarded
    // (StoppedRunDiscarded); the file at the path stays byte for byte as it was. Otherwise the same as commit().
    void commitStopped();

    // Raw content bytes stored so far.
    std::int64_t processed() const { return m_processed; }

private:
    void report(const BackupEvent& event) { m_sink.backupEvent(event); }
    bool stopRequested() const { return m_stop.stop_requested(); }
    std::optional<ArchiveWriter::DiskState> stateOf(std::size_t index);
    // state of items[index] with its -wal file's time folded in (see ArchiveWriter::DiskState).
    std::optional<ArchiveWriter::DiskState> withWal(std::size_t index,
                                                    std::optional<ArchiveWriter::DiskState> state) const;
    // Stores one file, in an update only when state says it has changed.
    FileStep storeItem(const FileItem& item, const std::optional<ArchiveWriter::DiskState>& state);
    // Takes SQLite's files beside the listed ones out of the list, to wait for the file they belong to.
    void holdCompanions();
    // What becomes of the files waiting for items[index], now that it has been handled with step.
    void releaseCompanions(std::size_t index, FileStep step);

    class StatAhead;

    BackupRunOptions m_options;
    BackupEventSink& m_sink;
    std::stop_token m_stop;
    ArchiveLock m_lock; // before the writer: let go only once the writer has finished with the file
    bool m_busy = false;
    ArchiveWriter m_writer;
    bool m_updating = false;
    FileScanner m_scanner;
    std::vector<RegItem> m_regs;
    // What the scan's stat found of each listed file: its size and time, or why there is none.
    static constexpr std::int64_t kUnreadable = -1; // the stat failed
    static constexpr std::int64_t kNotRegular = -2;
    static constexpr std::int64_t kNotRead = -3; // the scan was stopped before it
    struct ScanState {
        std::int64_t size = kNotRead;
        std::int64_t modSeconds = 0;
    };
    std::vector<ScanState> m_states;
    // The run's own outputs the scan listed: each with the index of the file it came before.
    std::vector<std::pair<std::size_t, std::string>> m_ownOutputs;
    // SQLite's files beside a listed file, by the index of that file; and those to be stored next.
    std::unordered_map<std::size_t, std::vector<FileItem>> m_companions;
    std::deque<FileItem> m_pending;
    std::size_t m_companionsTaken = 0;
    std::chrono::steady_clock::time_point m_scanned;
    std::unique_ptr<StatAhead> m_statAhead;
    bool m_planned = false;
    std::size_t m_nextReg = 0;
    std::size_t m_nextFile = 0;
    std::size_t m_nextOwn = 0;
    std::int64_t m_total = 0;
    std::int64_t m_processed = 0;
    std::size_t m_stored = 0; // files and registry keys stored by this run
};

} // namespace sb
