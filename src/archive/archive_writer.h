// The writing side of an archive: one SQLite file with the tables info, apps, files, regs and boxes.
// File content goes in as LZMA-compressed boxes of at most 1,024,000 raw bytes (box_codec.h); registry keys as one
// box per value record. A writer belongs to one thread for its whole run and closes its connection when destroyed
// (SQLite then rolls back a transaction still open).
//
// Each stored file also gets its Unix attributes in the file_attrs table (file_attrs.h), which readers of the
// five tables ignore.
//
// A new archive is written under a temporary name beside its path and takes that path at commit(), so the file
// it replaces is untouched until the new one is complete; a writer destroyed before its commit removes the
// temporary file. An update writes in place, inside one transaction.
#pragma once

#include "archive/archive_file.h"
#include "archive/archive_records.h"
#include "archive/box_codec.h"
#include "archive/chunk_pipeline.h"
#include "archive/file_attrs.h"
#include "archive/file_content.h"
#include "archive/path_list.h"
#include "archive/shared_bytes.h"
#include "archive/sqlite_util.h"
#include "common/env_path.h"
#include "platform/reg_types.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sb {

// The run's transaction is gone (SQLite rolled it back after a full disk or an I/O error) or cannot go on: nothing
// more can be stored and nothing of the run may be committed. The text is SQLite's reason.
class RunAborted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ArchiveWriter {
public:
    // Called once per stored chunk with its raw byte count; returning false ends the file early.
    using ProgressCallback = std::function<bool(std::uint32_t rawBytes)>;

    ArchiveWriter();
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Creates a new archive with the five tables under a temporary name beside path (see above). Returns false
    // when path is a folder or no file can be made in its folder; SQLite failures throw.
    bool create(const std::string& path);
    // Opens an archive for an incremental update; throws "Failed to create database!" when it cannot.
    void openExisting(const std::string& path);

    void begin();
    // Commits the run's transaction; a new archive then replaces whatever was at its path. Throws when the
    // transaction is gone or the file cannot take its name, and then nothing replaces the old file.
    void commit();
    // commit(), but a new archive is kept apart beside its path (TemporaryArchive::publishApart) and whatever is
    // at the path stays as it is. Returns the name the archive took; an update commits in place and returns
    // path().
    std::string commitApart();

    std::int64_t appId(const std::string& name);
    // path is a real path (never expanded: "50%HOME%off.txt" is a file name); its user folder is folded into a
    // %NAME% reference for the row. The mod_time is the file's, or modSeconds when given.
    std::int64_t insertFileRow(const std::string& path, std::int64_t appId, std::int64_t size,
                               std::optional<std::int64_t> modSeconds = std::nullopt);
    void insertFileBox(std::int64_t fileId, std::uint32_t boxIndex, const SharedBytes& blob);
    void setCompressedSize(std::int64_t fileId, std::int64_t total);
    void setStoredSize(std::int64_t fileId, std::int64_t size);
    std::int64_t insertRegRow(HKEY root, const std::string& keyPath, std::int64_t appId);
    void insertRegBox(std::int64_t regId, std::uint32_t boxIndex, const SharedBytes& blob);
    void clearApps();
    void clearRegs();
    void deleteFile(std::int64_t fileId);
    void loadExistingFiles();
    void setProgressCallback(ProgressCallback fn) { m_progress = std::move(fn); }

    // Lets N encoder threads compress the content of the given files, in this order, ahead of addFile (see
    // ChunkPipeline); the archive is the same row for row and box for box. Files not in the plan are read and
    // compressed by addFile itself, as without a plan. The plan ends with commit() or the next plan.
    void planFiles(std::vector<std::string> paths, unsigned workers);
    void planFiles(std::unique_ptr<const ChunkPipeline::Plan> plan, unsigned workers);
    // Ends the plan now, its reader and encoders with it: a plan that views its owner's list goes before the list.
    void dropPlan() { m_pipeline.reset(); }
    // What a stat of a regular file found, for the decisions of an update.
    struct DiskState {
        std::int64_t size = 0; // below 0: not to be compared (a database whose -wal file holds changes)
        std::int64_t modSeconds = 0;
    };
    // Whether addFileIfChanged would store path now (it is new, or its time or size differ); for planning only.
    bool wouldStore(const std::string& path, std::int64_t appId);
    // The same for a file whose state was read moments before.
    bool wouldStore(const std::string& path, std::int64_t appId, const DiskState& state);

    // Stores one file as a files row and its content boxes. Throws "Cannot open file for read!" when the file
    // cannot be opened, "Read failed!" when reading stops with an error part-way (the boxes stored until then
    // stay), and SQLite failure texts.
    void addFile(const std::string& path, std::int64_t appId);
    // Stores one registry key with all its values (one box per value record).
    void addRegItem(HKEY root, const std::string& keyPath, std::int64_t appId);

    // What became of one file handed to addFileWhole or addFileIfChanged.
    enum class FileOutcome { Stored, Unchanged, Stopped };
    // addFile, but all or nothing: when storing fails or the progress callback asks to stop, everything this call
    // stored is rolled back (a savepoint inside the run's transaction), so no partial file stays behind. Failures
    // propagate after the rollback; a stop gives Stopped.
    FileOutcome addFileWhole(const std::string& path, std::int64_t appId);
    // The clean-up of an incremental update: remembers the profile names, clears apps and registry items and loads
    // the stored file list. It runs inside the caller's transaction, so a run that fails before its commit leaves
    // the archive untouched. Call finishIncremental() before that commit.
    void prepareIncremental();
    // The incremental per-file step: a file whose path matches no stored row is added; a stored file whose
    // current mod_time text and size equal the stored ones is left alone (Unchanged); otherwise the row stored for
    // this profile (see ownRow) and its boxes are replaced by the current content, or the file is added when this
    // profile had no copy. Replacement is all or nothing: on failure or stop the old version stays. path is a real
    // path and is never expanded; stored rows are matched by their path on disk.
    FileOutcome addFileIfChanged(const std::string& path, std::int64_t appId);
    // The same with the file's state read moments before (nullopt: it could not be read, or is not a regular
    // file), so that a caller can read the states of the next files ahead of the decisions.
    FileOutcome addFileIfChanged(const std::string& path, std::int64_t appId, const std::optional<DiskState>& state);
    // Whether the archive being updated holds a row for path (false for a new archive).
    bool hasStoredRow(const std::string& path);
    // Removes every row an update found for path, with its boxes: a database now stored as a snapshot must not
    // keep a -wal file stored beside it by an earlier run, which a restore would lay over the snapshot. Returns
    // the number of rows removed.
    std::size_t forgetStoredRows(const std::string& path);
    // The last step of an incremental update, inside the run's transaction just before its commit: the update
    // numbers its profiles afresh, so every files row kept from an earlier run is pointed at the profile row it
    // belongs to now. The rows of an unchanged file met in this run take the profiles it was met under: a row
    // stored for one of them keeps that one, the other profiles go to the remaining rows in order (a file kept
    // once for several profiles takes the first). Rows the run did not reach keep the profile name they were
    // stored for, added back to the apps table when this run did not select it. A row whose earlier app_id
    // named no profile keeps that id unless one of the run's profile rows has it, then it gets 0, which no row
    // has. Returns the number of rows re-pointed. Does nothing unless prepareIncremental() ran; runs once.
    std::size_t finishIncremental();

    // Whether the file the last addFile stored grew or shrank while it was read: its row then holds the byte
    // count actually stored, not the size taken at open.
    bool lastFileChanged() const { return m_lastChanged; }
    // How the last file addFile opened was stored: as it is, or as a database snapshot; a database stored as it
    // is comes with the reason (see file_content.h).
    struct LastContent {
        ContentKind kind = ContentKind::Plain;
        std::string reason;
    };
    const LastContent& lastContent() const { return m_lastContent; }

    // Compresses one chunk into a content box (see box_codec.h).
    static SharedBytes encodeChunk(const std::uint8_t* data, std::size_t size) { return sb::encodeChunk(data, size); }

    const std::string& path() const { return m_path; }
    // The file being written: the temporary file of a new archive until its commit, else path().
    const std::string& workingPath() const { return m_temporary.active() ? m_temporary.path() : m_path; }
    sqlite3* connection() const { return m_db.get(); }

private:
    using NextBox = std::function<std::optional<ChunkPipeline::Box>()>;
    // Statements that run once per stored file or box, kept prepared for the connection's life.
    enum class Kept {
        InsertFile,
        InsertFileBox,
        SetCompressedSize,
        SetSize,
        DeleteBox,
        DeleteFile,
        Savepoint,
        Release,
        Rollback,
        PutAttrs,
        DeleteAttrs
    };
    static constexpr std::size_t kKeptCount = 11;
    // The kept statement, prepared on first use. Every use resets it when done (ResetOnExit).
    Statement& kept(Kept which);
    // Runs a kept statement without parameters; a failure throws SQLite's text as execSql does.
    void runKept(Kept which);
    void dropKept();
    // Sets one column of a files row with a kept "update files set <column> = ? where id = ?".
    void updateFileRow(Kept which, std::int64_t fileId, std::int64_t value);

    void open(const std::string& path);
    void ensureAttrsTable();
    // Sets the file_attrs row of a files row from the file at path now, or removes it when path cannot be
    // looked at.
    void putFileAttrs(std::int64_t fileId, const std::string& path);
    // Ends the run's transaction with COMMIT.
    void commitTransaction();
    // Closes the connection to a new archive's temporary file before it is published.
    void closeTemporary();
    std::int64_t insertRow(const std::string& path, std::int64_t appId, std::int64_t size,
                           std::optional<std::int64_t> modSeconds, std::int64_t compressedSize);
    void storeFile(const std::string& path, std::int64_t appId, std::int64_t size, std::int64_t modSeconds,
                   const NextBox& next);
    // The index of the rows by path on disk, waiting for its building when that is under way.
    void indexExisting();
    void buildIndex();
    // Waits for the index being built on its own thread; rethrows its failure.
    void awaitIndex();
    FileOutcome storeWhole(std::int64_t replacedFileId, const std::string& path, std::int64_t appId);
    // Called in a catch block: throws RunAborted when the failure on its way ended the run's transaction or
    // filled the disk, so that no later step commits part of the run on its own.
    void abortIfRunLost();
    void requireRunTransaction();

    TemporaryArchive m_temporary; // before m_db: the connection closes before the file goes
    Database m_db;
    bool m_inRun = false;      // between begin() and commit()
    bool m_attrsTable = false; // the file_attrs table is known to exist on this connection
    bool m_lastChanged = false;
    LastContent m_lastContent;
    std::unique_ptr<ChunkPipeline> m_pipeline;
    ProgressCallback m_progress;
    std::string m_path;
    std::optional<PathFolding> m_folding; // how this writer folds the paths it stores, taken at its first row
    // The files rows an update found, held compactly, an archive holding up to millions of them: their paths on
    // disk (each tagged with the app_id it was stored under) and, beside them, what the decisions need.
    struct ExistingRow {
        std::int64_t id = 0;
        std::int64_t size = 0;
        std::int64_t modSeconds = 0; // kNoTime: the stored text is no time this writer would write
        // On the first row of a path: the first app id this run found the file unchanged under (an index + 1 into
        // m_metApps; 0 for none). Further ones are in m_metMore.
        std::uint32_t metFirst = 0;
        bool replaced = false; // deleted by this run (SQLite may give its id to the new row)
    };
    static constexpr std::int64_t kNoTime = INT64_MIN;
    static constexpr std::size_t kNoRow = SIZE_MAX;
    PathList m_existingPaths;
    std::vector<ExistingRow> m_existing;
    // The rows by path on disk: an open-addressing table of row index + 1 (0: free), at most half full. Rows of one
    // path follow each other in it in the order SQLite listed them. Extended when the list has grown; an update
    // builds it on a thread of its own while the files are listed.
    std::vector<std::uint32_t> m_existingIndex;
    // The rows of path, in the order SQLite listed them (into a buffer reused by each call).
    const std::vector<std::size_t>& rowsOf(const std::string& path);
    std::vector<std::size_t> m_rowsFound;
    // The row a file met under appId replaces when it has changed: the copy stored for the profile of that name,
    // else one stored for a profile this run does not have; kNoRow when there is none.
    std::size_t ownRow(const std::vector<std::size_t>& rows, std::int64_t appId) const;
    // Notes that the file of row first (the first of its path) was met unchanged under appId.
    void noteMet(std::size_t first, std::int64_t appId);
    // The app ids this run found unchanged files under, first met first, for the path whose first row is first.
    std::vector<std::int64_t> metUnder(std::size_t first) const;
    std::vector<std::int64_t> m_metApps;
    std::unordered_map<std::size_t, std::vector<std::int64_t>> m_metMore;
    // A stored path_name as a path on disk: only a leading %NAME% reference is expanded.
    static std::string storedPathOnDisk(const std::string& pathName);
    // A stored mod_time as seconds, or kNoTime.
    static std::int64_t storedTimeSeconds(const std::string& text);
    std::size_t m_indexedCount = 0;
    std::thread m_indexer;
    std::exception_ptr m_indexFailure;
    // The profile names of the archive's apps rows as the update found them, by id.
    std::unordered_map<std::int64_t, std::string> m_previousApps;
    // The names this run's appId() calls gave, by id.
    std::unordered_map<std::int64_t, std::string> m_appNames;
    bool m_updatePending = false; // prepareIncremental() ran and finishIncremental() has not
    // The content boxes of each files row, so that deleting a file's boxes needs no scan of the boxes table (it has
    // no index): (files row, box) id pairs in order, read at the first deletion of a run and extended by every box
    // stored after it. Ids of boxes that are gone since stay listed; a deletion checks each id's type and parent.
    struct BoxOfFile {
        std::int64_t parentId = 0;
        std::int64_t id = 0;
        auto operator<=>(const BoxOfFile&) const = default;
    };
    std::vector<BoxOfFile> m_boxesOfFile;
    void mapBoxes();
    bool m_boxesMapped = false;
    std::unique_ptr<Statement> m_kept[kKeptCount]; // last: finalised before the connection closes
};

} // namespace sb
