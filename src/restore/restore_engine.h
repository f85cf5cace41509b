// The restore engine: puts stored files and registry keys back where they came from, for the current user.
//
// One driver runs on a worker thread over a source of records, with two front ends: by profiles (every item of
// the chosen profiles, optionally after the erase pass) and by selection (exactly the records the user checked).
// Each reports one line per item it touched in its own words, marked success or failure, and its progress,
// through a host interface whose calls happen on the worker's thread. Stop requests are honoured between items,
// never inside a file or key.
//
// Guarantees beyond putting the bytes back:
// - A stored path is data, not a template: only its leading %USERPROFILE%, %APPDATA%, %LOCALAPPDATA% or
//   %WINEPREFIX% is expanded for the current user (expandStoredPath). One that is relative after that, holds a ".."
//   element or lies in /proc, /sys or /dev is refused with a failure line, so an archive never writes outside the
//   places it names.
// - A file is written to a temporary file beside its target and renamed over it only when its whole content
//   decoded, was written and has the size its row records; a damaged box, a truncated archive or a full disk
//   leaves an existing file as it was. Modes, modification times and symbolic links come back as the archive
//   stores them; from an archive without them, files it creates get mode 0600, folders 0700, and a replaced file
//   keeps its permission bits. A file replaced by different content goes to the trash first (RestoreOptions::
//   trashReplaced); see file_restore.h.
// - The archive being read is never overwritten, and the erase pass never moves it away.
// - A restore that would write registry keys while Wine runs in the prefix they go to (which would overwrite
//   them when it exits) refuses before it writes anything, with wineRunningProblem()'s line as a failure.
// - The programs' own settings in an archive are skipped with one line each (see own_settings.h).
// - The erase pass empties only folders the current catalogue's profile of the same name declares, and moves what
//   it removes to the user's trash, so it can be undone (see erase_pass.h).
#pragma once

#include "archive/archive_reader.h"
#include "archive/archive_records.h"
#include "platform/registry.h"
#include "restore/file_restore.h"
#include "restore/restore_options.h"
#include "restore/restore_preview.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace sb {

// Image index of a result line: the hosting list shows image 0 or 1.
inline constexpr int kLineSuccess = 0;
inline constexpr int kLineFailure = 1;

// What a driver did (or, in a dry run, would do), for a caller that reports it (a command's exit status, a summary
// line). Each item is counted once: created, replaced, kept (its content was already there) or failed.
struct RestoreSummary {
    int filesCreated = 0;
    int filesReplaced = 0;
    int filesKept = 0;
    int filesFailed = 0;
    int regsCreated = 0;
    int regsReplaced = 0;
    int regsKept = 0;
    int regsFailed = 0;
    // Chosen items a stop request (or a declined plan) left undone.
    int notRestored = 0;
    // Items left out on purpose: the programs' own settings.
    int skipped = 0;
    // A stop request left chosen items undone; a stop after the last one changes nothing.
    bool stopped = false;
    // Wine was running in the prefix the keys go to: the restore refused before it wrote anything.
    bool refused = false;
    // The host did not approve writing outside the home folder or past the free space: nothing was written.
    bool declined = false;

    int filesRestored() const { return filesCreated + filesReplaced + filesKept; }
    int regsRestored() const { return regsCreated + regsReplaced + regsKept; }
    int failed() const { return filesFailed + regsFailed; }
};

// What a restore is about to write, shown to the host before anything is written.
struct RestorePlan {
    // The targets of files it would create or replace outside the user's home, in record order.
    std::vector<std::string> outsideHome;
    // What it would write, per file system, against the space free there.
    SpaceNeeds space;
    // The states of the chosen files and keys (not counting those refused before their turn).
    int files[3] = {0, 0, 0}; // by RestoreState
    int regs[3] = {0, 0, 0};

    // True when writing needs the user's word: a target outside the home, or more bytes than there is room for.
    bool needsApproval() const { return !outsideHome.empty() || !space.fits(); }
};

// True when shown matches one of the shell-style patterns ("*", "?", "[...]"; a "*" also crosses "/" and "\\",
// and a backslash is an ordinary character), or when one of its leading folders or parent keys does, so a pattern
// naming a folder takes everything below it. Trailing separators of a pattern are ignored.
bool shownPathMatches(const std::vector<std::string>& patterns, const std::string& shown);
// The path an item is shown with: the stored path of a file, ROOT\key\path of a key.
std::string shownPath(const x::archive_reginfo& record);

// Where a stored file goes: its expanded path, below options.targetRoot when one is set. Throws with a failure
// text when the expanded path is relative, holds a ".." element or lies in /proc, /sys or /dev. A run over many
// paths passes one check along (see VirtualFileSystemCheck).
std::filesystem::path restoreTargetPath(const std::string& storedPath, const RestoreOptions& options = {},
                                        VirtualFileSystemCheck* check = nullptr);

// Recreates one file from its boxes at target (created, replaced, or left as it is when its content is already
// the stored one). Throws with the failure text: "Cannot open file for write!", "Write failed!", a damage text
// when the content does not have the recorded size, or a reader text such as a damaged box.
FileRestore::Outcome RestoreFileContent(ArchiveReader& archive, const x::archive_fileinfo& record,
                                        const std::string& target, const RestoreOptions& options = {});

// What a restore writes into one registry key at the most. Wine keeps every value of a hive in memory and rewrites
// the hive's whole text on each change, so one huge value or key would make every later registry access slow for
// good; real programs stay far below these.
inline constexpr std::size_t kMaxRegValueBytes = 1024 * 1024;
inline constexpr std::size_t kMaxRegKeyValues = 16384;

// One stored value record as the registry takes it; throws for a damaged record.
RegValueEntry storedRegValue(const SharedBytes& stored);

// Throws a refusal when the stored key holds more values, or a value with more data, than the limits above. Looks
// at the stored lengths first, so an oversized value is never loaded.
void refuseOversizedKey(ArchiveReader& archive, const x::archive_reginfo& record);

// Opens or creates the key and writes every stored value into it; values and subkeys that the archive does not
// hold are left as they are. A key beyond the limits above is refused before anything of it is written.
// Throws "Registry failed, err=<code>", the refusal or a reader text.
void RestoreRegistryKey(ArchiveReader& archive, const x::archive_reginfo& record);

// Host of the by-profiles driver: the wizard's processing page and the main window.
class RestorePageHost {
public:
    virtual ~RestorePageHost() = default;
    virtual void logLine(int image, const std::string& text) = 0;
    // The page's bar, 0..100, posted when the integer value changes.
    virtual void pageProgress(int percent) = 0;
    // The main window's bar: 0..50 during files, 50..100 during registry keys.
    virtual void mainProgress(int percent) = 0;
    virtual void stepText(const std::string& text) = 0;
    virtual void workDone() = 0;
    // Before anything is written, when the plan writes outside the home folder or past the free space: true lets
    // the restore go on. A host without a user to ask keeps the restore within the home and the free space.
    virtual bool approvePlan(const RestorePlan& plan) { return !plan.needsApproval(); }
    // Where the walk is, for a live status line: items checked or restored and bytes written so far. Called often
    // (per item and per written chunk); a host that shows it decides how often it redraws.
    virtual void liveStatus(const std::string&) {}
};

// Host of the by-selection driver: the progress dialog.
class RestoreSelectionHost {
public:
    virtual ~RestoreSelectionHost() = default;
    virtual void restoreLine(int image, const std::string& text) = 0;
    // One per item, before the item is worked on.
    virtual void restorePercent(int percent) = 0;
    virtual void restoreDone() = 0;
    // As RestorePageHost::approvePlan.
    virtual bool approvePlan(const RestorePlan& plan) { return !plan.needsApproval(); }
};

using FileRecordList = std::vector<std::shared_ptr<const x::archive_fileinfo>>;
using RegRecordList = std::vector<std::shared_ptr<const x::archive_reginfo>>;

// The by-profiles driver's body: restores every file, then every key, of the chosen profiles, walking the whole
// archive so that the percentages count all of it. With eraseDirs the erase pass runs first. Ends with "Done."
// and workDone() whether it finished, was stopped, or could not read the archive.
RestoreSummary restoreByProfiles(ArchiveReader& archive, const std::vector<std::int64_t>& chosenProfiles,
                                 bool eraseDirs, RestorePageHost& host, std::stop_token stop = {},
                                 const RestoreOptions& options = {});

// The by-selection driver's body: opens its own connection to the archive at archivePath, restores the files,
// then the keys, in the given order. Always ends with restoreDone(), also when the archive cannot be opened.
RestoreSummary restoreBySelection(const std::string& archivePath, const FileRecordList& files,
                                  const RegRecordList& regs, RestoreSelectionHost& host, std::stop_token stop = {},
                                  const RestoreOptions& options = {});

// A restore driver on its own thread. The host and (for the by-profiles driver) the archive must outlive it;
// destroying it asks the worker to stop at the next item and waits for it (from inside the done notification it
// lets the thread finish on its own instead).
class RestoreWorker {
public:
    RestoreWorker() = default;
    ~RestoreWorker();
    RestoreWorker(const RestoreWorker&) = delete;
    RestoreWorker& operator=(const RestoreWorker&) = delete;

    void startByProfiles(std::shared_ptr<ArchiveReader> archive, std::vector<std::int64_t> chosenProfiles,
                         bool eraseDirs, RestorePageHost& host, RestoreOptions options = {});
    void startBySelection(std::string archivePath, FileRecordList files, RegRecordList regs, RestoreSelectionHost& host,
                          RestoreOptions options = {});

    void requestStop() { m_thread.request_stop(); }
    // Waits for the worker; a host may call it after its done notification.
    void join();

private:
    std::jthread m_thread;
};

} // namespace sb
