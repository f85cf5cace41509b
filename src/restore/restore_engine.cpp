// The restore engine: target paths, the two item operations, and the one driver over a source of records that
// both front ends (by profiles, by selection) run with their own words.
#include "restore/restore_engine.h"

#include "archive/box_codec.h"
#include "archive/reg_entry.h"
#include "common/env_path.h"
#include "common/path_text.h"
#include "common/text.h"
#include "common/util.h"
#include "platform/registry.h"
#include "platform/registry_batch.h"
#include "restore/decode_pool.h"
#include "restore/erase_pass.h"
#include "restore/gated_thread.h"
#include "restore/own_settings.h"
#include "restore/percent_progress.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fnmatch.h>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace sb {

namespace {

std::string regName(const x::archive_reginfo& record) {
    return rootKeyName(static_cast<HKEY>(record.root_key)) + "\\" + record.path_name;
}

// Names where registry keys go: a Wine program's keys into the Wine prefix, Stowbox's own into its folder.
std::string registryDestination(bool dryRun) {
    const std::string prefix = winePrefixFolder();
    const std::string own = registryFolder();
    std::string text =
        std::string(dryRun ? "Would restore" : "Restoring") + " registry keys into the Wine prefix " + prefix;
    if (own != prefix)
        text += " (Stowbox's own keys into " + own + ")";
    return text;
}
// The file phase of a driver. Boxes are fetched on the driver's thread and decoded by the pool; each file is
// opened, written, finished and reported strictly in record order on the driver's thread, so lines, percentages
// and stop points are those of a plain loop over the records. What is in flight is bounded whatever the file
// sizes: the bytes of eight chunks a worker up to 32 in all, and 64 boxes a worker. Counting bytes rather than boxes
// lets many small files run ahead of a large box at the front, which would otherwise leave workers idle.
class OrderedFiles {
public:
    struct Turn {
        // At the file's turn: reports what comes before the content and returns where it goes, or nothing when
        // there is nothing to write. Throws a failure text.
        std::function<std::unique_ptr<FileRestore>()> open;
        std::function<void(FileRestore::Outcome, const FileRestore&)> restored;
        std::function<void(const std::string&)> failed;
        // Last, whatever happened: the record counts for the percentage.
        std::function<void()> counted;
        // Decoded bytes written to the file (optional).
        std::function<void(std::size_t)> wrote;
        // A stop request came before the file's turn (optional).
        std::function<void()> dropped;
    };

    OrderedFiles(ArchiveReader& archive, const RestoreOptions& options, std::stop_token stop)
        : m_archive(archive)
        , m_pool(decodeWorkers(options.threads))
        , m_limitBytes(bytesInFlight(m_pool.workers()))
        , m_limitBoxes(boxesInFlight(m_pool.workers()))
        , m_stop(std::move(stop)) {}

    // Queues one record; with content its boxes are fetched and decoding starts. Works off the front of the
    // queue as far as the bound on boxes in flight asks.
    void add(const x::archive_fileinfo& record, bool content, Turn turn) {
        Pending& file = m_queue.emplace_back();
        file.record = record;
        file.turn = std::move(turn);
        if (content && !m_dropping) {
            try {
                m_archive.visitBoxes(ArchiveReader::kFileBox, record.id, [&](const SharedBytes& box) {
                    // The box is held until it is decoded, its chunk until it is written.
                    const std::size_t bytes = box.size() + decodedSize(box);
                    file.boxes.push_back({m_pool.submit(box), bytes});
                    ++m_inFlight;
                    m_inFlightBytes += bytes;
                    while (overLimit())
                        advance();
                    return !m_dropping && file.error.empty();
                });
            } catch (const std::exception& e) {
                file.fetchError = e.what();
            }
        }
        file.fetched = true;
        // Work off what needs no waiting, so the queue holds only files whose boxes are still being decoded.
        while (!m_queue.empty() && (overLimit() || frontReady()))
            advance();
    }

    // Works off everything queued. Returns true when a stop request dropped files that had not had their turn.
    bool finish() {
        while (!m_queue.empty())
            advance();
        return m_dropping;
    }

private:
    // Bytes in flight (boxes and their chunks): eight chunks a worker up to 32 in all, at least two a worker.
    static std::size_t bytesInFlight(int workers) {
        const std::size_t n = static_cast<std::size_t>(std::max(1, workers));
        return std::max(2 * n, std::min<std::size_t>(8 * n, 32)) * kChunkSize;
    }
    // Boxes in flight, whatever their size: enough small files ahead that a large box at the front does not
    // leave the other workers idle.
    static std::size_t boxesInFlight(int workers) {
        return static_cast<std::size_t>(std::clamp(64 * workers, 16, 1024));
    }

    bool overLimit() const { return m_inFlightBytes > m_limitBytes || m_inFlight > m_limitBoxes; }

    struct Box {
        DecodedBox chunk;
        std::size_t bytes; // the box and what it decodes to
    };

    struct Pending {
        x::archive_fileinfo record;
        Turn turn;
        std::deque<Box> boxes;
        std::unique_ptr<FileRestore> file;
        std::string error;
        std::string fetchError;
        bool started = false;
        bool active = false; // its turn came before a stop
        bool fetched = false;
    };

    bool frontReady() const {
        const Pending& file = m_queue.front();
        if (file.boxes.empty())
            return file.fetched;
        return file.boxes.front().chunk.ready();
    }

    // One step at the front of the queue: its turn begins, one decoded box is written, or it ends.
    void advance() {
        Pending& file = m_queue.front();
        if (!file.started) {
            file.started = true;
            if (m_stop.stop_requested())
                m_dropping = true;
            file.active = !m_dropping;
            if (file.active) {
                try {
                    file.file = file.turn.open();
                } catch (const std::exception& e) {
                    file.error = e.what();
                }
            }
        }
        if (!file.boxes.empty()) {
            DecodedBox next = std::move(file.boxes.front().chunk);
            m_inFlightBytes -= file.boxes.front().bytes;
            file.boxes.pop_front();
            --m_inFlight;
            try {
                const SharedBytes chunk = next.get();
                if (file.file && file.error.empty()) {
                    file.file->write(chunk.data(), chunk.size());
                    if (file.turn.wrote)
                        file.turn.wrote(chunk.size());
                }
            } catch (const std::exception& e) {
                if (file.error.empty())
                    file.error = e.what();
                file.file.reset();
            }
            return;
        }
        if (!file.fetched)
            return;
        if (file.active) {
            if (file.error.empty())
                file.error = file.fetchError;
            if (!file.error.empty()) {
                file.turn.failed(file.error);
            } else if (file.file) {
                try {
                    file.turn.restored(file.file->finish(), *file.file);
                } catch (const std::exception& e) {
                    file.turn.failed(e.what());
                }
            }
            file.turn.counted();
        } else if (file.turn.dropped) {
            file.turn.dropped();
        }
        m_queue.pop_front();
    }

    ArchiveReader& m_archive;
    DecodePool m_pool;
    std::size_t m_limitBytes;
    std::size_t m_limitBoxes;
    std::stop_token m_stop;
    std::deque<Pending> m_queue;
    std::size_t m_inFlight = 0;
    std::size_t m_inFlightBytes = 0;
    bool m_dropping = false;
};

// Where the stored files of a run go, with restoreTargetPath's refusals of the path itself but without looking at
// the file system: enough for a walk that only needs to know which rows name the same target. Made with string
// operations: a run makes and compares every target several times, and a std::filesystem path splits itself into
// its elements on each of those steps.
class TargetPaths {
public:
    explicit TargetPaths(const RestoreOptions& options)
        : m_root(options.targetRoot) {}

    // The target of a stored path as joined (the expanded path, below the target root when one is set). Throws
    // with a failure text when the expanded path holds a NUL, is relative or holds a ".." element.
    std::string joined(const std::string& storedPath) const {
        if (storedPath.find('\0') != std::string::npos)
            // Shown escaped: a failure text is read as a C string, which would end at the NUL.
            throw std::runtime_error("Refused path \"" + oneLine(storedPath) + "\": it holds a NUL character!");
        std::string expanded = m_expansion.expand(storedPath);
        if (expanded.empty() || expanded[0] != '/')
            throw std::runtime_error("Refused path \"" + oneLine(storedPath) +
                                     "\": it is not absolute after expansion!");
        for (std::size_t at = 0; at != std::string::npos; at = expanded.find('/', at + 1))
            if (expanded.compare(at, 3, "/..") == 0 && (at + 3 == expanded.size() || expanded[at + 3] == '/'))
                throw std::runtime_error("Refused path \"" + oneLine(storedPath) + "\": it holds a \"..\" element!");
        if (m_root.empty())
            return expanded;
        const std::size_t relative = expanded.find_first_not_of('/');
        if (relative == std::string::npos)
            return (fs::path(m_root) / "").string(); // the root itself
        std::string target;
        target.reserve(m_root.size() + 1 + expanded.size() - relative);
        target += m_root;
        if (m_root.back() != '/')
            target += '/';
        target.append(expanded, relative);
        return target;
    }

private:
    std::string m_root;
    StoredPathExpansion m_expansion;
};

fs::path lexicalTargetPath(const std::string& storedPath, const RestoreOptions& options) {
    return TargetPaths(options).joined(storedPath);
}

} // namespace

fs::path restoreTargetPath(const std::string& storedPath, const RestoreOptions& options,
                           VirtualFileSystemCheck* check) {
    const fs::path target = lexicalTargetPath(storedPath, options);
    if (check != nullptr)
        check->refuse(target.lexically_normal(), storedPath);
    else
        refuseVirtualFileSystem(target.lexically_normal(), storedPath);
    return target;
}

FileRestore::Outcome RestoreFileContent(ArchiveReader& archive, const x::archive_fileinfo& record,
                                        const std::string& target, const RestoreOptions& options) {
    FileRestore file(archive, record, target, options);
    archive.visitBoxes(ArchiveReader::kFileBox, record.id, [&](const SharedBytes& box) {
        const SharedBytes chunk = decodeBox(box);
        file.write(chunk.data(), chunk.size());
        return true;
    });
    return file.finish();
}

RegValueEntry storedRegValue(const SharedBytes& stored) {
    const RegValueRecord value = RegValueRecord::fromBytes(stored);
    return {value.name(), value.type(), std::vector<std::uint8_t>(value.data(), value.data() + value.dataSize())};
}

void refuseOversizedKey(ArchiveReader& archive, const x::archive_reginfo& record) {
    const std::vector<std::size_t> lengths = archive.boxLengths(ArchiveReader::kRegBox, record.id);
    if (lengths.size() > kMaxRegKeyValues)
        throw std::runtime_error("Refused: the key holds " + std::to_string(lengths.size()) +
                                 " values, more than the 16,384 a registry key may hold!");
    // A record is its 12-byte header, the name (at most 16,383 UTF-16 characters) and the data.
    constexpr std::size_t kLongestName = 2 * 16383;
    const auto tooLarge = [](std::size_t bytes) {
        return "Refused: a value of the key holds " + std::to_string(bytes) +
               " bytes, more than the 1 MiB a registry value may hold!";
    };
    for (const std::size_t length : lengths)
        if (length > 12 + kLongestName + kMaxRegValueBytes)
            throw std::runtime_error(tooLarge(length - 12));
    archive.readRegValues(record.id, [&](const SharedBytes& bytes) {
        const RegValueRecord value = RegValueRecord::fromBytes(bytes);
        if (value.dataSize() > kMaxRegValueBytes)
            throw std::runtime_error(tooLarge(value.dataSize()));
    });
}

void RestoreRegistryKey(ArchiveReader& archive, const x::archive_reginfo& record) {
    refuseOversizedKey(archive, record);
    RegKey key = openRegKeyForWrite(static_cast<HKEY>(record.root_key), record.path_name);
    // The values go in batches: the hive is rewritten whole on each change, so a change a value would cost a key
    // with thousands of values minutes.
    constexpr std::size_t kBatchBytes = 8 * 1024 * 1024;
    std::vector<RegValueEntry> batch;
    std::size_t bytes = 0;
    const auto flush = [&] {
        checkRegistry(regSetValues(key.get(), batch));
        batch.clear();
        bytes = 0;
    };
    archive.readRegValues(record.id, [&](const SharedBytes& stored) {
        batch.push_back(storedRegValue(stored));
        bytes += batch.back().data.size();
        if (bytes >= kBatchBytes)
            flush();
    });
    if (!batch.empty())
        flush();
    checkRegistry(key.close());
}

bool shownPathMatches(const std::vector<std::string>& patterns, const std::string& shown) {
    for (std::string pattern : patterns) {
        while (pattern.size() > 1 && (pattern.back() == '/' || pattern.back() == '\\'))
            pattern.pop_back();
        if (::fnmatch(pattern.c_str(), shown.c_str(), FNM_NOESCAPE) == 0)
            return true;
        for (std::size_t cut = shown.find_first_of("/\\", 1); cut != std::string::npos;
             cut = shown.find_first_of("/\\", cut + 1))
            if (::fnmatch(pattern.c_str(), shown.substr(0, cut).c_str(), FNM_NOESCAPE) == 0)
                return true;
    }
    return false;
}

std::string shownPath(const x::archive_reginfo& record) {
    return regName(record);
}

namespace {

// The records a driver walks, in order: visit returns false to end the walk. A record that is not selected is
// only counted.
using FileVisit = std::function<bool(const x::archive_fileinfo&, bool selected)>;
using RegVisit = std::function<bool(const x::archive_reginfo&, bool selected)>;

class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual void files(const FileVisit& visit) = 0;
    virtual void regs(const RegVisit& visit) = 0;
};

// Every record of the archive, as it is listed; those of the chosen profiles are selected.
class WholeArchive : public RecordSource {
public:
    WholeArchive(ArchiveReader& archive, const std::unordered_set<std::int64_t>& chosen,
                 const std::vector<std::string>& patterns)
        : m_archive(archive)
        , m_chosen(chosen)
        , m_patterns(patterns) {}

    void files(const FileVisit& visit) override {
        m_archive.listFiles(-1, [&](const x::archive_fileinfo& r) {
            return visit(r, m_chosen.count(r.app_id) != 0 &&
                                (m_patterns.empty() || shownPathMatches(m_patterns, r.path_name) ||
                                 shownPathMatches(m_patterns, displayPath(r.path_name))));
        });
    }
    void regs(const RegVisit& visit) override {
        m_archive.listRegs(-1, [&](const x::archive_reginfo& r) {
            return visit(r, m_chosen.count(r.app_id) != 0 &&
                                (m_patterns.empty() || shownPathMatches(m_patterns, regName(r))));
        });
    }

private:
    ArchiveReader& m_archive;
    const std::unordered_set<std::int64_t>& m_chosen;
    const std::vector<std::string>& m_patterns;
};

// Keeps one read of the archive open while it lives, so that the statements run meanwhile share it.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db)
        : m_db(db && sqlite3_get_autocommit(db) ? db : nullptr) {
        if (m_db && sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            m_db = nullptr;
    }
    ~ReadTransaction() {
        if (m_db)
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* m_db;
};

// The records a user checked, every one selected. A walk reads the archive in one read transaction, as a walk over
// the whole archive does inside its listing: otherwise each of a file's few reads took and dropped SQLite's file
// lock and looked for a journal anew, a dozen system calls a file, which made a restore of many small files by
// selection cost far more than the same restore by profiles.
class CheckedRecords : public RecordSource {
public:
    CheckedRecords(ArchiveReader& archive, const FileRecordList& files, const RegRecordList& regs)
        : m_archive(archive)
        , m_files(files)
        , m_regs(regs) {}

    void files(const FileVisit& visit) override {
        const ReadTransaction reading(m_archive.connection());
        for (const auto& record : m_files)
            if (!visit(*record, true))
                return;
    }
    void regs(const RegVisit& visit) override {
        const ReadTransaction reading(m_archive.connection());
        for (const auto& record : m_regs)
            if (!visit(*record, true))
                return;
    }

private:
    ArchiveReader& m_archive;
    const FileRecordList& m_files;
    const RegRecordList& m_regs;
};

// Why the restore may not run now, or empty. A running wineserver keeps the prefix's registry in memory and
// writes it back when it exits, so keys written now would be lost while the restore reported them restored.
// Asked before anything is written, so a refused restore changes nothing, not even a file.
std::string registryRefusal(RecordSource& source, const RestoreOptions& options) {
    if (!options.targetRoot.empty())
        return {};
    bool writesKeys = false;
    try {
        source.regs([&](const x::archive_reginfo& record, bool selected) {
            // Stowbox's own keys never go to the prefix.
            writesKeys = selected && !isOwnKey(static_cast<HKEY>(record.root_key), record.path_name);
            return !writesKeys;
        });
    } catch (const std::exception&) {
        return {}; // the walk reports the unreadable list itself
    }
    return writesKeys ? wineRunningProblem() : std::string();
}

// What a driver's front end shows of the walk, in its own words; called on the driver's thread in record order.
class RestoreReport {
public:
    virtual ~RestoreReport() = default;
    // Before each walk; a failure here ends the walk like a failure of the archive.
    virtual void filesStarting() {}
    virtual void regsStarting() {}
    // A selected record's turn begins; any record is done.
    virtual void fileTurn() {}
    virtual void fileCounted() {}
    virtual void regTurn() {}
    virtual void regCounted() {}

    // What the restore is about to write, before anything is written; true lets it go on.
    virtual bool approve(const RestorePlan& plan) = 0;
    virtual void line(int image, const std::string& text) = 0;
    virtual void liveStatus(const std::string&) {}

    // Whether the folder a file goes into is there.
    virtual bool folderPresent(const fs::path& folder) = 0;
    virtual void folderWouldBeCreated(const fs::path& folder) = 0;
    virtual void folderCreated(const fs::path& folder) = 0;
    // A missing folder could not be created: a failure text fails the file, an empty one lets it go on.
    virtual std::string folderNotCreated(const fs::path& folder, const fs::path& target) = 0;
    virtual void fileWouldBe(RestoreState state, const fs::path& target) = 0;
    virtual void previousVersionTrashed(const std::string& shown) = 0;
    virtual void fileRestored(RestoreState state, const std::string& shown) = 0;
    // shown is the target, or the stored path when no target could be given.
    virtual void fileFailed(const std::string& shown, const std::string& reason) = 0;
    virtual void filesUnreadable(const std::string& reason) = 0;
    // An item left out on purpose, with the reason.
    virtual void itemSkipped(const std::string& text) = 0;

    // Before the first key that goes into a registry.
    virtual void registryStarting() {}
    virtual void regLeftUntouched(const std::string& name) = 0;
    virtual void regWouldBe(RestoreState state, const std::string& name) = 0;
    virtual void regRestored(RestoreState state, const std::string& name) = 0;
    virtual void regFailed(const std::string& name, const std::string& reason) = 0;
    virtual void regsUnreadable(const std::string& reason) = 0;
};

// The lines every front end shows of a plan: each target outside the home folder, and the bytes written to each
// file system against its free space (a failure line where they do not fit).
void reportPlan(RestoreReport& report, const RestorePlan& plan, bool dryRun) {
    for (const std::string& target : plan.outsideHome)
        report.line(kLineSuccess, "Outside the home folder: " + target);
    for (const SpaceNeeds::Need& need : plan.space.needs()) {
        const std::string text = std::string(dryRun ? "Would write " : "Writes ") + bytesText(need.needed) +
                                 " to the file system of " + need.folder.string() + ", which has " +
                                 bytesText(need.available) + " free";
        if (need.needed > need.available)
            report.line(kLineFailure, "Not enough free space: " + text + "!");
        else
            report.line(kLineSuccess, text);
    }
}

std::string countsText(const char* kind, int created, int replaced, int kept, int failed, bool dryRun) {
    auto part = [dryRun](int n, RestoreState state) {
        const std::string done = restoreStateWords(state).done;
        // "to create" for a preview, "created" for a run: the same words.
        const std::string word = dryRun ? "to " + done.substr(0, done.size() - (done.back() == 'd' ? 1 : 0)) : done;
        return std::to_string(n) + " " + (dryRun && state == RestoreState::Keep ? "to keep" : word);
    };
    std::string text = std::string(kind) + ": " + part(created, RestoreState::Create) + ", " +
                       part(replaced, RestoreState::Replace) + ", " + part(kept, RestoreState::Keep);
    if (!dryRun)
        text += ", " + std::to_string(failed) + " failed";
    return text;
}

// The closing line of a run or a preview: what really happened to the chosen items.
std::string summaryText(const RestoreSummary& summary, bool dryRun) {
    std::string text = std::string(dryRun ? "Preview: " : "Summary: ") +
                       countsText("files", summary.filesCreated, summary.filesReplaced, summary.filesKept,
                                  summary.filesFailed, dryRun) +
                       "; " +
                       countsText("registry keys", summary.regsCreated, summary.regsReplaced, summary.regsKept,
                                  summary.regsFailed, dryRun);
    if (summary.skipped > 0)
        text += "; " + std::to_string(summary.skipped) + " of the programs' own settings left out";
    if (summary.notRestored > 0)
        text += "; " + std::to_string(summary.notRestored) +
                (summary.notRestored == 1 ? " item was not restored" : " items were not restored");
    return text;
}

int& stateCount(RestoreSummary& summary, bool file, RestoreState state) {
    switch (state) {
    case RestoreState::Create:
        return file ? summary.filesCreated : summary.regsCreated;
    case RestoreState::Replace:
        return file ? summary.filesReplaced : summary.regsReplaced;
    case RestoreState::Keep:
        break;
    }
    return file ? summary.filesKept : summary.regsKept;
}

RestoreState stateOf(FileRestore::Outcome outcome) {
    switch (outcome) {
    case FileRestore::Outcome::Created:
        return RestoreState::Create;
    case FileRestore::Outcome::Replaced:
        return RestoreState::Replace;
    case FileRestore::Outcome::Unchanged:
        break;
    }
    return RestoreState::Keep;
}

// What the plan found for one file, and the file as it was then, so the run can tell it has not changed since.
// What the plan found of a file whose target is there, or could not be looked at; a target that is not there is
// created, and nothing is kept of it, so a restore of a million files into an empty folder holds no plan of them.
struct PlannedFile {
    std::int64_t id = 0;
    RestoreState state = RestoreState::Create;
    // What the stat of the target found, to tell whether it was touched between the plan and its turn.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtim{};
    timespec ctim{};
};

struct Planned {
    RestorePlan plan;
    std::vector<PlannedFile> files; // by record id, in order
    std::unordered_map<std::int64_t, RestoreState> regs;
    // The hash of every target, for LastRows.
    std::vector<std::uint64_t> targetHashes;
    // The files whose target is refused, by record id in order, with the reason.
    std::vector<std::pair<std::int64_t, std::string>> refused;
    int chosenFiles = 0;
    bool stopped = false;

    // Why the plan refused record id's target; null when it did not.
    const std::string* refusal(std::int64_t id) const {
        const auto found = std::lower_bound(refused.begin(), refused.end(), id,
                                            [](const auto& r, std::int64_t i) { return r.first < i; });
        return found != refused.end() && found->first == id ? &found->second : nullptr;
    }

    // The plan of record id's file; null when its target was not there.
    const PlannedFile* file(std::int64_t id) const {
        const auto found = std::lower_bound(files.begin(), files.end(), id,
                                            [](const PlannedFile& f, std::int64_t i) { return f.id < i; });
        return found != files.end() && found->id == id ? &*found : nullptr;
    }
};

std::int64_t idOf(const PlannedFile& file) {
    return file.id;
}
std::int64_t idOf(const std::pair<std::int64_t, std::string>& refused) {
    return refused.first;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchangedSince(const std::string& target, const PlannedFile& seen) {
    struct stat now {};
    return ::stat(target.c_str(), &now) == 0 && now.st_dev == seen.dev && now.st_ino == seen.ino &&
           now.st_size == seen.size && sameTime(now.st_mtim, seen.mtim) && sameTime(now.st_ctim, seen.ctim);
}

// Compares every chosen item with what is on disk and in the registry, without changing anything. A target that
// will be refused is left out: its turn reports the refusal.
Planned planRecords(ArchiveReader& archive, RecordSource& source, RestoreReport& report, const std::stop_token& stop,
                    const RestoreOptions& options) {
    Planned planned;
    std::vector<std::string> homes;
    for (const fs::path& home : homeFolders())
        homes.push_back(withoutTrailingSlash(normalPathText(home.string())));
    const TargetPaths paths(options);
    VirtualFileSystemCheck listed;
    // A folder found missing, so that the files of a restore into an empty place are not looked at one by one.
    std::string lastFolder;
    bool lastFolderMissing = false;
    std::chrono::steady_clock::time_point shown{};
    source.files([&](const x::archive_fileinfo& record, bool selected) {
        if (stop.stop_requested()) {
            planned.stopped = true;
            return false;
        }
        if (!selected)
            return true;
        ++planned.chosenFiles;
        // The target is looked at once, for the virtual-file-system check, its state and the record of what
        // was there.
        std::string target;
        struct stat seen {};
        bool present = false;
        int error = ENOENT;
        try {
            target = normalPathText(paths.joined(record.path_name));
            planned.targetHashes.push_back(std::hash<std::string>{}(target));
            const std::string_view folder = folderText(target);
            if (!lastFolderMissing || folder != lastFolder) {
                present = ::stat(target.c_str(), &seen) == 0;
                error = present ? 0 : errno;
                if (error == ENOENT && folder != lastFolder) {
                    struct stat st {};
                    lastFolder = folder;
                    lastFolderMissing = ::stat(lastFolder.c_str(), &st) != 0 && errno == ENOENT;
                }
            }
            listed.refuse(target, record.path_name, present ? &seen : nullptr);
        } catch (const std::exception& e) {
            // Its turn says why, without looking again.
            planned.refused.emplace_back(record.id, e.what());
            return true;
        }
        PlannedFile file{record.id};
        try {
            file.state = fileRestoreState(archive, record, target, present ? &seen : nullptr, error);
        } catch (const std::exception&) {
            file.state = RestoreState::Replace; // the stored content is damaged: its turn fails and says why
        }
        if (present) {
            file.dev = seen.st_dev;
            file.ino = seen.st_ino;
            file.size = seen.st_size;
            file.mtim = seen.st_mtim;
            file.ctim = seen.st_ctim;
        }
        ++planned.plan.files[static_cast<int>(file.state)];
        if (file.state != RestoreState::Keep) {
            planned.plan.space.add(target, static_cast<std::uint64_t>(std::max<std::int64_t>(record.size, 0)));
            if (options.targetRoot.empty() && std::none_of(homes.begin(), homes.end(), [&](const std::string& home) {
                    return atOrBelowText(target, home);
                }))
                planned.plan.outsideHome.push_back(target);
        }
        if (present || file.state != RestoreState::Create)
            planned.files.push_back(file);
        // A status line is read, not logged: one every 50 ms is all a person sees.
        if (const auto now = std::chrono::steady_clock::now(); now - shown >= std::chrono::milliseconds(50)) {
            shown = now;
            report.liveStatus("Comparing with the disk: " + std::to_string(planned.chosenFiles) +
                              (planned.chosenFiles == 1 ? " file" : " files") + " checked ...");
        }
        return true;
    });
    // The archive lists its rows in id order, so this is sorted already but for an archive another program wrote.
    const auto byId = [](const auto& a, const auto& b) { return idOf(a) < idOf(b); };
    if (!std::is_sorted(planned.files.begin(), planned.files.end(), byId))
        std::stable_sort(planned.files.begin(), planned.files.end(), byId);
    if (!std::is_sorted(planned.refused.begin(), planned.refused.end(), byId))
        std::stable_sort(planned.refused.begin(), planned.refused.end(), byId);
    if (!options.targetRoot.empty() || planned.stopped)
        return planned;
    source.regs([&](const x::archive_reginfo& record, bool selected) {
        if (stop.stop_requested()) {
            planned.stopped = true;
            return false;
        }
        if (selected) {
            RestoreState state = RestoreState::Replace;
            try {
                state = regRestoreState(archive, record);
            } catch (const std::exception&) {
            }
            ++planned.plan.regs[static_cast<int>(state)];
            planned.regs[record.id] = state;
        }
        return true;
    });
    return planned;
}

// The chosen items of source, for a restore that ends before its walk.
int countChosen(RecordSource& source) {
    int n = 0;
    try {
        source.files([&](const x::archive_fileinfo&, bool selected) {
            n += selected ? 1 : 0;
            return true;
        });
        source.regs([&](const x::archive_reginfo&, bool selected) {
            n += selected ? 1 : 0;
            return true;
        });
    } catch (const std::exception&) {
    }
    return n;
}

// The live status of the file walk: the file whose turn it is and the bytes written of those to write.
class WalkStatus {
public:
    WalkStatus(RestoreReport& report, int files, std::uint64_t bytes)
        : m_report(report)
        , m_files(files)
        , m_bytes(bytes) {}

    void fileTurn() {
        ++m_file;
        show();
    }
    void wrote(std::size_t bytes) {
        m_written += bytes;
        show();
    }

private:
    // A status line is read, not logged: a new one at most every 50 ms is all a person sees, and making one for
    // each of a million tiny files would cost more than some of them. The last file's are all made.
    static constexpr std::chrono::milliseconds kInterval{50};

    void show() {
        const auto now = std::chrono::steady_clock::now();
        if (m_file < m_files && now - m_shown < kInterval)
            return;
        m_shown = now;
        std::string text = "Restoring file " + group_digits(static_cast<std::uint64_t>(m_file)) + " of " +
                           group_digits(static_cast<std::uint64_t>(m_files));
        if (m_bytes > 0) {
            const int percent = static_cast<int>(std::min<std::uint64_t>(m_written, m_bytes) * 100 / m_bytes);
            text += ", " + bytesText(m_written) + " of " + bytesText(m_bytes) + " written (" + std::to_string(percent) +
                    "%)";
        }
        m_report.liveStatus(text);
    }

    RestoreReport& m_report;
    int m_files;
    std::uint64_t m_bytes;
    int m_file = 0;
    std::uint64_t m_written = 0;
    std::chrono::steady_clock::time_point m_shown{}; // when the last status was made
};

// The last row of each target path that several selected rows restore. Each target is known by a hash of its
// path at first (the plan hashes every target it makes), so only the paths whose hash comes more than once (a path
// the archive repeats, or a rare clash) are held as text: a list of a million different paths costs eight bytes
// each while it is sorted, and nothing after.
class LastRows {
public:
    LastRows(std::vector<std::uint64_t> hashes, RecordSource& source, const TargetPaths& paths) {
        std::sort(hashes.begin(), hashes.end());
        for (std::size_t i = 1; i < hashes.size(); ++i)
            if (hashes[i] == hashes[i - 1] && (m_shared.empty() || m_shared.back() != hashes[i]))
                m_shared.push_back(hashes[i]);
        hashes = {};
        if (m_shared.empty())
            return;
        // A target the file system check refuses is still counted: every row of it is refused alike at its turn.
        source.files([&](const x::archive_fileinfo& record, bool selected) {
            if (selected) {
                try {
                    std::string path = normalPathText(paths.joined(record.path_name));
                    if (shared(path))
                        m_last[std::move(path)] = record.id;
                } catch (const std::exception&) {
                    // refused: its turn says why
                }
            }
            return true;
        });
    }

    static std::uint64_t hashOf(const std::string& path) { return std::hash<std::string>{}(path); }

    // Whether no later selected row restores target (in normal form).
    bool isLast(const std::string& target, std::int64_t id) const {
        if (!shared(target))
            return true;
        const auto found = m_last.find(target);
        return found == m_last.end() || found->second == id;
    }

private:
    bool shared(const std::string& path) const {
        return !m_shared.empty() && std::binary_search(m_shared.begin(), m_shared.end(), hashOf(path));
    }

    std::vector<std::uint64_t> m_shared; // sorted
    std::unordered_map<std::string, std::int64_t> m_last;
};

// The one driver: every file of the source, then every key, each selected record restored and reported. The
// plan comes first: nothing is written unless the report approves what it writes outside the home folder or past
// the free space.
RestoreSummary restoreRecords(ArchiveReader& archive, RecordSource& source, RestoreReport& report,
                              const std::stop_token& stop, const RestoreOptions& options) {
    RestoreSummary summary;
    Planned planned;
    try {
        planned = planRecords(archive, source, report, stop, options);
    } catch (const std::exception&) {
        // An archive that cannot be listed is reported by the walk below.
    }
    if (planned.stopped) {
        summary.notRestored = countChosen(source);
        summary.stopped = summary.notRestored > 0;
        report.line(kLineSuccess, summaryText(summary, options.dryRun));
        return summary;
    }
    // A run lists what needs the user's word before asking; a preview always shows where it would write.
    if (options.dryRun || planned.plan.needsApproval())
        reportPlan(report, planned.plan, options.dryRun);
    if (!options.dryRun && planned.plan.needsApproval() && !report.approve(planned.plan)) {
        summary.declined = true;
        summary.notRestored = countChosen(source);
        report.line(kLineFailure, std::string("Nothing was restored: ") +
                                      (planned.plan.space.fits() ? "writing outside the home folder was not allowed"
                                                                 : "there is not enough free space") +
                                      "!");
        report.line(kLineSuccess, summaryText(summary, options.dryRun));
        return summary;
    }

    TargetChecks checks(archive);
    const TargetPaths paths(options);
    std::string presentFolder; // the folder the last file went into, there then
    WalkStatus status(report, planned.chosenFiles, planned.plan.space.total());
    const OwnSettingsFolders ownFolders;
    bool ownerProblemTold = false;
    try {
        report.filesStarting();
        // A path is restored once, from its last row: restoring every row of a path that an archive repeats
        // would replace the file again and again, each time sending the previous one to the trash.
        const LastRows lastRows(std::move(planned.targetHashes), source, paths);
        OrderedFiles files(archive, options, stop);
        try {
            source.files([&](const x::archive_fileinfo& record, bool selected) {
                if (stop.stop_requested()) {
                    // The rest is only counted, so the summary says how many chosen items were left undone.
                    summary.notRestored += selected ? 1 : 0;
                    return true;
                }
                OrderedFiles::Turn turn;
                turn.counted = [&report] { report.fileCounted(); };
                if (!selected) {
                    turn.open = [] { return nullptr; };
                    files.add(record, false, std::move(turn));
                    return true;
                }
                turn.dropped = [&summary] { ++summary.notRestored; };
                // The target as joined (what the lines name), and in normal form.
                std::string joined;
                std::string target;
                std::string refusal;
                if (const std::string* refused = planned.refusal(record.id)) {
                    refusal = *refused;
                } else {
                    try {
                        joined = paths.joined(record.path_name);
                        target = normalPathText(joined);
                    } catch (const std::exception& e) {
                        refusal = e.what();
                    }
                }
                // The log names the place as the user knows it ("~/.config/..."); a refused path as stored.
                const std::string shown = refusal.empty() ? homeFolded(joined) : record.path_name;
                const PlannedFile* plannedFile = planned.file(record.id);
                const RestoreState plannedState = plannedFile ? plannedFile->state : RestoreState::Create;
                // A file found the same as stored, and not touched since, is left as it is without reading it again.
                const bool kept =
                    plannedState == RestoreState::Keep && (options.dryRun || unchangedSince(target, *plannedFile));
                std::string skip;
                if (refusal.empty() && ownFolders.holdsNormal(target))
                    skip = ownSettingSkippedText(OwnSetting::Never, shown);
                else if (refusal.empty() && !lastRows.isLast(target, record.id))
                    skip = "Skipped: a later row of the archive restores the same path: " + shown;
                turn.open = [&, record, joined, target, refusal, skip, kept,
                             plannedState]() -> std::unique_ptr<FileRestore> {
                    report.fileTurn();
                    status.fileTurn();
                    if (!refusal.empty())
                        throw std::runtime_error(refusal);
                    if (!skip.empty()) {
                        ++summary.skipped;
                        report.itemSkipped(skip);
                        return nullptr;
                    }
                    if (kept) {
                        ++summary.filesKept;
                        if (options.dryRun)
                            report.fileWouldBe(RestoreState::Keep, joined);
                        else
                            report.fileRestored(RestoreState::Keep, homeFolded(joined));
                        return nullptr;
                    }
                    // Consecutive files mostly share a folder: once it was there, it is not looked at again.
                    const std::string_view folder = folderText(target);
                    if (folder != presentFolder) {
                        const fs::path parent = fs::path(joined).parent_path();
                        if (report.folderPresent(parent)) {
                            presentFolder = folder;
                        } else if (options.dryRun) {
                            report.folderWouldBeCreated(parent);
                        } else if (checks.createFoldersFor(parent, options, record.path_name)) {
                            report.folderCreated(parent);
                            presentFolder = folder;
                        } else {
                            const std::string failure = report.folderNotCreated(parent, joined);
                            if (!failure.empty())
                                throw std::runtime_error(failure);
                        }
                    }
                    if (options.dryRun) {
                        ++stateCount(summary, true, plannedState);
                        report.fileWouldBe(plannedState, joined);
                        return nullptr;
                    }
                    return std::make_unique<FileRestore>(archive, record, joined, options, &checks);
                };
                turn.wrote = [&status](std::size_t bytes) { status.wrote(bytes); };
                turn.restored = [&, shown](FileRestore::Outcome outcome, const FileRestore& file) {
                    // The file written, which is not the target when a link there was followed.
                    const std::string written = file.throughLink() ? homeFolded(file.writtenPath().string()) +
                                                                         " (through the link " + shown + ")"
                                                                   : shown;
                    if (outcome == FileRestore::Outcome::Replaced && options.trashReplaced)
                        report.previousVersionTrashed(written);
                    for (const fs::path& companion : file.movedCompanions())
                        report.line(kLineSuccess, (options.trashReplaced ? "Moved the stale " : "Removed the stale ") +
                                                      companion.string() + " of the database" +
                                                      (options.trashReplaced ? " to the trash" : ""));
                    ++stateCount(summary, true, stateOf(outcome));
                    report.fileRestored(stateOf(outcome), written);
                    // Told once, and as a note: the content is back, and where one owner cannot be kept, mostly
                    // none can.
                    if (!file.ownerProblem().empty() && !ownerProblemTold) {
                        ownerProblemTold = true;
                        report.line(kLineSuccess, "The owner of the replaced file could not be kept (" +
                                                      file.ownerProblem() + "), file=" + written +
                                                      "; other files whose owner cannot be kept are not listed");
                    }
                };
                turn.failed = [&, shown](const std::string& error) {
                    ++summary.filesFailed;
                    report.fileFailed(shown, error);
                };
                files.add(record, refusal.empty() && skip.empty() && !options.dryRun && !kept, std::move(turn));
                return true;
            });
        } catch (...) {
            files.finish();
            throw;
        }
        files.finish();
    } catch (const std::exception& e) {
        ++summary.filesFailed;
        report.filesUnreadable(e.what());
    }

    bool toldRegistry = false; // the registry folders are named once, before the first key
    try {
        report.regsStarting();
        source.regs([&](const x::archive_reginfo& record, bool selected) {
            if (stop.stop_requested()) {
                summary.notRestored += selected ? 1 : 0;
                return true;
            }
            if (selected) {
                report.regTurn();
                const std::string name = regName(record);
                if (!toldRegistry && options.targetRoot.empty()) {
                    report.registryStarting();
                    toldRegistry = true;
                }
                const auto plannedReg = planned.regs.find(record.id);
                const RestoreState state =
                    plannedReg != planned.regs.end() ? plannedReg->second : RestoreState::Replace;
                const OwnSetting own = ownSettingOf(static_cast<HKEY>(record.root_key), record.path_name);
                if (!options.targetRoot.empty()) {
                    report.regLeftUntouched(name);
                } else if (own == OwnSetting::Never || (own == OwnSetting::Portable && !options.ownSettings)) {
                    ++summary.skipped;
                    report.itemSkipped(ownSettingSkippedText(own, name));
                } else if (options.dryRun) {
                    ++stateCount(summary, false, state);
                    report.regWouldBe(state, name);
                } else if (state == RestoreState::Keep) {
                    // Every stored value is there already: the hive is not rewritten.
                    ++summary.regsKept;
                    report.regRestored(state, name);
                } else {
                    try {
                        if (own == OwnSetting::Portable)
                            RestoreOwnList(archive, record);
                        else
                            RestoreRegistryKey(archive, record);
                        ++stateCount(summary, false, state);
                        report.regRestored(state, name);
                    } catch (const std::exception& e) {
                        ++summary.regsFailed;
                        report.regFailed(name, e.what());
                    }
                }
            }
            report.regCounted();
            return true;
        });
    } catch (const std::exception& e) {
        ++summary.regsFailed;
        report.regsUnreadable(e.what());
    }
    summary.stopped = summary.notRestored > 0;
    report.line(kLineSuccess, summaryText(summary, options.dryRun));
    return summary;
}

// The by-profiles driver's words: the processing page's log, its bar and the main window's bar.
class ProfilesReport : public RestoreReport {
public:
    ProfilesReport(ArchiveReader& archive, RestorePageHost& host, const RestoreOptions& options)
        : m_archive(archive)
        , m_host(host)
        , m_options(options) {}

    void filesStarting() override { m_progress.emplace(m_archive.countFiles()); }
    void regsStarting() override { m_progress.emplace(m_archive.countRegs()); }
    void fileCounted() override { step(0, "Restoring files "); }
    void regCounted() override { step(50, "Restoring registry items "); }

    bool approve(const RestorePlan& plan) override { return m_host.approvePlan(plan); }
    void line(int image, const std::string& text) override { m_host.logLine(image, text); }
    void liveStatus(const std::string& text) override { m_host.liveStatus(text); }

    bool folderPresent(const fs::path& folder) override {
        std::error_code ec;
        return fs::exists(folder, ec) && !ec;
    }
    void folderWouldBeCreated(const fs::path& folder) override {
        m_host.logLine(kLineSuccess, "Would create directory " + homeFolded(folder.string()));
    }
    void folderCreated(const fs::path& folder) override {
        m_host.logLine(kLineSuccess, "Directory " + homeFolded(folder.string()) + " has been created.");
    }
    std::string folderNotCreated(const fs::path& folder, const fs::path&) override {
        m_host.logLine(kLineFailure, "Directory " + homeFolded(folder.string()) + " already exists!");
        return {};
    }
    void fileWouldBe(RestoreState state, const fs::path& target) override {
        const RestoreStateWords& words = restoreStateWords(state);
        m_host.logLine(kLineSuccess,
                       std::string(words.would) + " file: " + homeFolded(target.string()) + words.because);
    }
    void previousVersionTrashed(const std::string& shown) override {
        m_host.logLine(kLineSuccess, "Previous version moved to the trash: " + shown);
    }
    void fileRestored(RestoreState state, const std::string& shown) override {
        const RestoreStateWords& words = restoreStateWords(state);
        m_host.logLine(kLineSuccess, std::string("File ") + words.done + ": " + shown + words.because);
    }
    void fileFailed(const std::string& shown, const std::string& reason) override {
        m_host.logLine(kLineFailure, "Err: " + reason + ", file=" + shown);
    }
    void filesUnreadable(const std::string& reason) override {
        m_host.logLine(kLineFailure, "Failed to read the archive's files, reason: " + reason);
    }
    void itemSkipped(const std::string& text) override { m_host.logLine(kLineSuccess, text); }
    void registryStarting() override { m_host.logLine(kLineSuccess, registryDestination(m_options.dryRun)); }
    void regLeftUntouched(const std::string& name) override {
        m_host.logLine(kLineSuccess, "Registry left untouched: " + name);
    }
    void regWouldBe(RestoreState state, const std::string& name) override {
        const RestoreStateWords& words = restoreStateWords(state);
        m_host.logLine(kLineSuccess, std::string(words.would) + " registry: " + name + words.because);
    }
    void regRestored(RestoreState state, const std::string& name) override {
        const RestoreStateWords& words = restoreStateWords(state);
        m_host.logLine(kLineSuccess, std::string("Registry ") + words.done + ": " + name + words.because);
    }
    void regFailed(const std::string& name, const std::string& reason) override {
        m_host.logLine(kLineFailure, "Registry has not been restored: " + name + ", reason: " + reason);
    }
    void regsUnreadable(const std::string& reason) override {
        m_host.logLine(kLineFailure, "Failed to read the archive's registry items, reason: " + reason);
    }

private:
    // Files fill the main window's bar to 50, registry keys from 50 to 100.
    void step(int mainBase, const std::string& what) {
        const int percent = m_progress->step();
        if (percent < 0)
            return;
        m_host.pageProgress(percent);
        m_host.mainProgress(static_cast<int>(percent * 0.5 + mainBase));
        m_host.stepText(what + std::to_string(percent) + "% completed ...");
    }

    ArchiveReader& m_archive;
    RestorePageHost& m_host;
    const RestoreOptions& m_options;
    std::optional<PercentProgress> m_progress;
};

// The by-selection driver's words: the progress dialog's lines and its percentage, one step per item.
class SelectionReport : public RestoreReport {
public:
    SelectionReport(RestoreSelectionHost& host, std::size_t items)
        : m_host(host)
        , m_total(static_cast<double>(items)) {}

    void fileTurn() override { postPercent(); }
    void regTurn() override { postPercent(); }

    bool approve(const RestorePlan& plan) override { return m_host.approvePlan(plan); }
    void line(int image, const std::string& text) override { m_host.restoreLine(image, text); }

    bool folderPresent(const fs::path& folder) override { return path_is_usable(folder.string()); }
    void folderWouldBeCreated(const fs::path& folder) override {
        m_host.restoreLine(kLineSuccess, "Would create directory " + homeFolded(folder.string()));
    }
    void folderCreated(const fs::path&) override {}
    std::string folderNotCreated(const fs::path&, const fs::path& target) override {
        return "Failed to create directory for file " + homeFolded(target.string());
    }
    void fileWouldBe(RestoreState state, const fs::path& target) override {
        const RestoreStateWords& words = restoreStateWords(state);
        m_host.restoreLine(kLineSuccess,
                           std::string(words.would) + " file: " + homeFolded(target.string()) + words.because);
    }
    void previousVersionTrashed(const std::string& shown) override {
        m_host.restoreLine(kLineSuccess, "Previous version moved to the trash: " + shown);
    }
    void fileRestored(RestoreState state, const std::string& shown) override {
        const RestoreStateWords& words = restoreStateWords(state);
        m_host.restoreLine(kLineSuccess, "File " + shown + " has been " + words.done + words.because);
    }
    void fileFailed(const std::string&, const std::string& reason) override {
        m_host.restoreLine(kLineFailure, reason);
    }
    void filesUnreadable(const std::string& reason) override {
        m_host.restoreLine(kLineFailure, "Failed to read the archive's files, reason: " + reason);
    }
    void itemSkipped(const std::string& text) override { m_host.restoreLine(kLineSuccess, text); }
    void regLeftUntouched(const std::string& name) override {
        m_host.restoreLine(kLineSuccess, "Registry left untouched: " + name);
    }
    void regWouldBe(RestoreState state, const std::string& name) override {
        const RestoreStateWords& words = restoreStateWords(state);
        m_host.restoreLine(kLineSuccess, std::string(words.would) + " registry: " + name + words.because);
    }
    void regRestored(RestoreState state, const std::string& name) override {
        const RestoreStateWords& words = restoreStateWords(state);
        m_host.restoreLine(kLineSuccess, "Registry " + name + " has been " + words.done + words.because);
    }
    void regFailed(const std::string& name, const std::string& reason) override {
        m_host.restoreLine(kLineFailure, "Failed to restore registry " + name + ", reason: " + reason + "!");
    }
    void regsUnreadable(const std::string& reason) override {
        m_host.restoreLine(kLineFailure, "Failed to read the archive's registry items, reason: " + reason);
    }

private:
    void postPercent() {
        ++m_index;
        m_host.restorePercent(static_cast<int>(static_cast<double>(m_index) / m_total * 100.0));
    }

    RestoreSelectionHost& m_host;
    double m_total;
    std::size_t m_index = 0;
};

} // namespace

RestoreSummary restoreByProfiles(ArchiveReader& archive, const std::vector<std::int64_t>& chosenProfiles,
                                 bool eraseDirs, RestorePageHost& host, std::stop_token stop,
                                 const RestoreOptions& options) {
    const std::unordered_set<std::int64_t> chosen(chosenProfiles.begin(), chosenProfiles.end());
    WholeArchive source(archive, chosen, options.pathPatterns);
    if (std::string refusal = registryRefusal(source, options); !refusal.empty()) {
        host.logLine(kLineFailure, refusal);
        host.logLine(kLineSuccess, "Done.");
        host.workDone();
        return RestoreSummary{.refused = true};
    }
    if (eraseDirs) {
        RestoreOptions eraseOptions = options;
        if (!eraseOptions.declaredPaths)
            eraseOptions.declaredPaths = currentDeclaredPaths();
        const ErasePassResult erased = ErasePass(archive, chosen, eraseOptions);
        for (const std::string& name : erased.notInCatalogue)
            host.logLine(kLineSuccess, "No folders emptied for profile " + name +
                                           ": the current profile catalogue does not declare it");
        for (const fs::path& folder : erased.emptied)
            host.logLine(kLineSuccess, (options.dryRun ? "Would move the contents of " : "Moved the contents of ") +
                                           folder.string() + " to the trash");
    }
    host.logLine(kLineSuccess, "Restoring ...");

    ProfilesReport report(archive, host, options);
    RestoreSummary summary = restoreRecords(archive, source, report, stop, options);

    host.logLine(kLineSuccess, "Done.");
    host.workDone();
    return summary;
}

RestoreSummary restoreBySelection(const std::string& archivePath, const FileRecordList& files,
                                  const RegRecordList& regs, RestoreSelectionHost& host, std::stop_token stop,
                                  const RestoreOptions& options) {
    RestoreSummary summary;
    {
        ArchiveReader archive;
        try {
            archive.open(archivePath);
        } catch (const std::exception& e) {
            host.restoreLine(kLineFailure, "Failed to open archive " + archivePath + ", reason: " + e.what());
            host.restoreDone();
            summary.filesFailed = static_cast<int>(files.size());
            summary.regsFailed = static_cast<int>(regs.size());
            return summary;
        }
        CheckedRecords source(archive, files, regs);
        if (std::string refusal = registryRefusal(source, options); !refusal.empty()) {
            host.restoreLine(kLineFailure, refusal);
            summary.refused = true;
        } else {
            SelectionReport report(host, files.size() + regs.size());
            summary = restoreRecords(archive, source, report, stop, options);
        }
    }
    host.restoreDone();
    return summary;
}

RestoreWorker::~RestoreWorker() {
    m_thread.request_stop();
    // A host that drops the worker from inside its done notification cannot wait for itself.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    join();
}

void RestoreWorker::join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void RestoreWorker::startByProfiles(std::shared_ptr<ArchiveReader> archive, std::vector<std::int64_t> chosenProfiles,
                                    bool eraseDirs, RestorePageHost& host, RestoreOptions options) {
    startGatedThread(m_thread, [archive = std::move(archive), ids = std::move(chosenProfiles), eraseDirs, &host,
                                options = std::move(options)](std::stop_token stop) {
        restoreByProfiles(*archive, ids, eraseDirs, host, std::move(stop), options);
    });
}

void RestoreWorker::startBySelection(std::string archivePath, FileRecordList files, RegRecordList regs,
                                     RestoreSelectionHost& host, RestoreOptions options) {
    startGatedThread(m_thread, [path = std::move(archivePath), files = std::move(files), regs = std::move(regs), &host,
                                options = std::move(options)](std::stop_token stop) {
        restoreBySelection(path, files, regs, host, std::move(stop), options);
    });
}

} // namespace sb
