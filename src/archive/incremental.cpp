// Incremental update of an existing archive, and storing a file all or nothing.
//
// Every file that is stored is wrapped in a savepoint of the run's transaction: a file whose storing fails or is
// stopped part-way is rolled back whole, so the archive never holds a row whose boxes do not make up its content,
// and a changed file that cannot be stored again keeps its previous version. An update numbers its profiles
// afresh, so before the commit the rows it kept are pointed back at the profile each was stored for.
#include "archive/archive_writer.h"

#include "common/env_path.h"
#include "common/time_text.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>

namespace sb {

namespace {

// Puts the writer's progress callback back when the wrapped call ends, however it ends.
class ProgressRestore {
public:
    ProgressRestore(ArchiveWriter::ProgressCallback& slot, ArchiveWriter::ProgressCallback saved)
        : m_slot(slot)
        , m_saved(std::move(saved)) {}
    ~ProgressRestore() { m_slot = std::move(m_saved); }
    ProgressRestore(const ProgressRestore&) = delete;
    ProgressRestore& operator=(const ProgressRestore&) = delete;

private:
    ArchiveWriter::ProgressCallback& m_slot;
    ArchiveWriter::ProgressCallback m_saved;
};

} // namespace

std::string ArchiveWriter::storedPathOnDisk(const std::string& pathName) {
    // The writer folds only a leading user folder into a reference; any other "%" belongs to a file name.
    return expandStoredPath(pathName);
}

void ArchiveWriter::prepareIncremental() {
    awaitIndex();
    // The names are what ties the kept files to their profiles once the apps rows are numbered afresh.
    m_previousApps.clear();
    {
        Statement select(m_db.get(), "select id, name from apps");
        while (select.step())
            m_previousApps.emplace(select.columnInt64(0), select.columnText(1));
    }
    clearApps();
    clearRegs();
    m_existing.clear();
    m_existingByPath.clear();
    m_indexedCount = 0;
    loadExistingFiles();
    m_updatePending = true;
    // The index is first needed once the files are listed; until then nothing else touches the rows.
    m_indexer = std::thread([this] {
        try {
            buildIndex();
        } catch (...) {
            m_indexFailure = std::current_exception();
        }
    });
}

void ArchiveWriter::awaitIndex() {
    if (m_indexer.joinable())
        m_indexer.join();
    if (m_indexFailure)
        std::rethrow_exception(std::exchange(m_indexFailure, nullptr));
}

std::size_t ArchiveWriter::finishIncremental() {
    awaitIndex();
    if (!m_updatePending)
        return 0;
    m_updatePending = false;

    // This run's profile rows, both ways; names added back below join them.
    std::unordered_map<std::string, std::int64_t> idByName;
    std::unordered_map<std::int64_t, std::string> nameById;
    {
        Statement select(m_db.get(), "select id, name from apps");
        while (select.step()) {
            const std::int64_t id = select.columnInt64(0);
            std::string name = select.columnText(1);
            idByName.try_emplace(name, id);
            nameById.emplace(id, std::move(name));
        }
    }
    const auto previousName = [this](std::int64_t appId) -> const std::string* {
        const auto found = m_previousApps.find(appId);
        return found == m_previousApps.end() ? nullptr : &found->second;
    };

    struct Move {
        std::int64_t fileId;
        std::int64_t from;
        std::int64_t to;
    };
    std::vector<Move> moves;
    moves.reserve(m_existing.size());
    // Rows this run has decided on: met unchanged, or deleted and stored anew (their ids may now be new rows).
    std::unordered_set<std::int64_t> settled;
    settled.reserve(m_existingByPath.size());
    const auto nameIs = [&nameById](std::int64_t id, const std::string& name) {
        const auto found = nameById.find(id);
        return found != nameById.end() && found->second == name;
    };
    std::vector<const x::archive_fileinfo*> rows;
    std::vector<const x::archive_fileinfo*> unmatched;
    std::vector<std::int64_t> open;
    for (const auto& [path, entry] : m_existingByPath) {
        rows.clear();
        for (const ExistingRow& row : entry.rows) {
            if (row.replaced)
                settled.insert(row.record->id);
            else
                rows.push_back(row.record.get());
        }
        if (entry.metUnder.empty())
            continue;
        // The rows of this path: each one stored for a profile the file was met under keeps that profile; the
        // profiles left go to the other rows in order; rows beyond those are left as not reached.
        open = entry.metUnder;
        unmatched.clear();
        for (const x::archive_fileinfo* row : rows) {
            const std::string* name = previousName(row->app_id);
            const auto met = !name ? entry.metUnder.end()
                                   : std::find_if(entry.metUnder.begin(), entry.metUnder.end(),
                                                  [&](std::int64_t id) { return nameIs(id, *name); });
            if (met == entry.metUnder.end() || std::find(open.begin(), open.end(), *met) == open.end()) {
                unmatched.push_back(row);
                continue;
            }
            std::erase(open, *met);
            settled.insert(row->id);
            moves.push_back({row->id, row->app_id, *met});
        }
        for (std::size_t i = 0; i < unmatched.size() && i < open.size(); ++i) {
            settled.insert(unmatched[i]->id);
            moves.push_back({unmatched[i]->id, unmatched[i]->app_id, open[i]});
        }
    }

    // Rows the run did not reach keep the profile they were stored for, in the order SQLite listed them, so a
    // name added back gets the same id on every run with the same selection.
    std::vector<const x::archive_fileinfo*> orphans;
    for (const auto& recordPtr : m_existing) {
        const auto& record = *recordPtr;
        if (settled.count(record.id))
            continue;
        const std::string* name = previousName(record.app_id);
        if (!name) {
            orphans.push_back(&record);
            continue;
        }
        auto found = idByName.find(*name);
        if (found == idByName.end()) {
            const std::int64_t id = appId(*name);
            found = idByName.emplace(*name, id).first;
            nameById.emplace(id, *name);
        }
        moves.push_back({record.id, record.app_id, found->second});
    }
    // An id that named no profile must not come to name one of this run's profiles.
    for (const x::archive_fileinfo* record : orphans)
        moves.push_back({record->id, record->app_id, nameById.count(record->app_id) ? 0 : record->app_id});

    std::size_t changed = 0;
    Statement update(m_db.get(), "update files set app_id = ? where id = ?");
    for (const Move& move : moves) {
        if (move.to == move.from)
            continue;
        sqlite3_reset(update.get());
        update.bindInt64(1, move.to);
        update.bindInt64(2, move.fileId);
        update.step();
        ++changed;
    }
    return changed;
}

ArchiveWriter::FileOutcome ArchiveWriter::addFileWhole(const std::string& path, std::int64_t appId) {
    return storeWhole(0, path, appId);
}

void ArchiveWriter::indexExisting() {
    awaitIndex();
    buildIndex();
}

void ArchiveWriter::buildIndex() {
    if (m_indexedCount == m_existing.size())
        return;
    // A grown list only adds rows to the index, so what the run has noted on the indexed ones stays.
    if (m_existing.size() < m_indexedCount) {
        m_existingByPath.clear();
        m_indexedCount = 0;
    }
    m_existingByPath.reserve(m_existing.size());
    for (std::size_t i = m_indexedCount; i < m_existing.size(); ++i)
        m_existingByPath[storedPathOnDisk(m_existing[i]->path_name)].rows.push_back({m_existing[i], false});
    m_indexedCount = m_existing.size();
}

namespace {

void putDigits(char* at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
}

// utcTimeText(seconds) == text, asked for every file of an update, so without going through printf.
bool sameUtcTime(std::int64_t seconds, const std::string& text) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr || parts.tm_year + 1900 < 0 || parts.tm_year + 1900 > 9999)
        return utcTimeText(seconds) == text; // its own failure, or a year of other than four digits
    // "2026-Dec-13 03:21:51"
    char buffer[20];
    putDigits(buffer, parts.tm_year + 1900, 4);
    buffer[4] = '-';
    std::memcpy(buffer + 5, kMonths[parts.tm_mon % 12], 3);
    buffer[8] = '-';
    putDigits(buffer + 9, parts.tm_mday, 2);
    buffer[11] = ' ';
    putDigits(buffer + 12, parts.tm_hour, 2);
    buffer[14] = ':';
    putDigits(buffer + 15, parts.tm_min, 2);
    buffer[17] = ':';
    putDigits(buffer + 18, parts.tm_sec, 2);
    return text.size() == sizeof buffer && std::memcmp(buffer, text.data(), sizeof buffer) == 0;
}

// The time decides, and the size as well: a file rewritten within the same second usually changes its size. A
// database with a -wal file beside it is stored as a snapshot whose size is not the size on disk: its state then
// carries no size, and the later of the two files' times decides alone.
bool unchangedSince(const std::optional<ArchiveWriter::DiskState>& state, const x::archive_fileinfo& stored) {
    return state && (state->size < 0 || state->size == stored.size) && sameUtcTime(state->modSeconds, stored.mod_time);
}

std::optional<ArchiveWriter::DiskState> diskState(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return ArchiveWriter::DiskState{static_cast<std::int64_t>(st.st_size),
                                    static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

} // namespace

bool ArchiveWriter::wouldStore(const std::string& path, std::int64_t appId) {
    const auto state = diskState(path);
    return !state || wouldStore(path, appId, *state);
}

bool ArchiveWriter::wouldStore(const std::string& path, std::int64_t appId, const DiskState& state) {
    indexExisting();
    const auto found = m_existingByPath.find(path);
    if (found == m_existingByPath.end())
        return true;
    const ExistingRow* own = ownRow(found->second, appId);
    return !unchangedSince(state, own ? *own->record : *found->second.rows.front().record);
}

ArchiveWriter::FileOutcome ArchiveWriter::addFileIfChanged(const std::string& path, std::int64_t appId) {
    indexExisting();
    // Only a file the archive has is stat'ed here; a new one is stored (and read) anyway.
    const bool known = m_existingByPath.find(path) != m_existingByPath.end();
    return addFileIfChanged(path, appId, known ? diskState(path) : std::nullopt);
}

ArchiveWriter::FileOutcome ArchiveWriter::addFileIfChanged(const std::string& path, std::int64_t appId,
                                                           const std::optional<DiskState>& state) {
    indexExisting();
    // The path comes from the disk and is looked up as it is: "50%HOME%off.txt" names a file, not a variable.
    const auto found = m_existingByPath.find(path);
    if (found == m_existingByPath.end())
        return storeWhole(0, path, appId);
    ExistingEntry& entry = found->second;
    ExistingRow* own = ownRow(entry, appId);
    // Unchanged files cost no reading of their content.
    if (unchangedSince(state, own ? *own->record : *entry.rows.front().record)) {
        // Noted for finishIncremental(), which points the kept row at this run's profile.
        if (std::find(entry.metUnder.begin(), entry.metUnder.end(), appId) == entry.metUnder.end())
            entry.metUnder.push_back(appId);
        // A change of mode or link leaves the content as it was, and is kept all the same.
        putFileAttrs(own ? own->record->id : entry.rows.front().record->id, path);
        return FileOutcome::Unchanged;
    }
    // Each profile's copy is replaced on its own, so a file kept under two profiles is updated under both; a
    // profile that had no copy gets one, as in a new archive.
    const FileOutcome outcome = storeWhole(own ? own->record->id : 0, path, appId);
    if (outcome == FileOutcome::Stored && own)
        own->replaced = true;
    return outcome;
}

bool ArchiveWriter::hasStoredRow(const std::string& path) {
    if (!m_updatePending)
        return false;
    indexExisting();
    const auto found = m_existingByPath.find(path);
    return found != m_existingByPath.end() && std::any_of(found->second.rows.begin(), found->second.rows.end(),
                                                          [](const ExistingRow& row) { return !row.replaced; });
}

std::size_t ArchiveWriter::forgetStoredRows(const std::string& path) {
    if (!m_updatePending)
        return 0;
    indexExisting();
    const auto found = m_existingByPath.find(path);
    if (found == m_existingByPath.end())
        return 0;
    std::size_t removed = 0;
    for (ExistingRow& row : found->second.rows) {
        if (row.replaced)
            continue;
        deleteFile(row.record->id);
        row.replaced = true;
        ++removed;
    }
    return removed;
}

ArchiveWriter::ExistingRow* ArchiveWriter::ownRow(ExistingEntry& entry, std::int64_t appId) {
    const auto previousName = [this](std::int64_t id) -> const std::string* {
        const auto found = m_previousApps.find(id);
        return found == m_previousApps.end() ? nullptr : &found->second;
    };
    const auto current = m_appNames.find(appId);
    if (current != m_appNames.end()) {
        for (ExistingRow& row : entry.rows) {
            const std::string* name = previousName(row.record->app_id);
            if (!row.replaced && name && *name == current->second)
                return &row;
        }
    }
    // A copy stored for a profile this run does not back up is the one a renamed or reordered profile takes.
    for (ExistingRow& row : entry.rows) {
        if (row.replaced)
            continue;
        const std::string* name = previousName(row.record->app_id);
        const bool runHasIt = name && std::any_of(m_appNames.begin(), m_appNames.end(),
                                                  [&](const auto& app) { return app.second == *name; });
        if (!runHasIt)
            return &row;
    }
    return nullptr;
}

ArchiveWriter::FileOutcome ArchiveWriter::storeWhole(std::int64_t replacedFileId, const std::string& path,
                                                     std::int64_t appId) {
    bool stopped = false;
    ProgressCallback outer = m_progress;
    ProgressRestore restore(m_progress, outer);
    m_progress = [&stopped, outer](std::uint32_t rawBytes) {
        const bool goOn = !outer || outer(rawBytes);
        if (!goOn)
            stopped = true;
        return goOn;
    };

    requireRunTransaction();
    runKept(Kept::Savepoint);
    try {
        if (replacedFileId != 0)
            deleteFile(replacedFileId);
        addFile(path, appId);
    } catch (...) {
        abortIfRunLost();
        // The failure on its way to the caller is the one to report; a failing rollback must not replace it.
        try {
            runKept(Kept::Rollback);
            runKept(Kept::Release);
        } catch (...) {
        }
        throw;
    }
    if (stopped) {
        runKept(Kept::Rollback);
        runKept(Kept::Release);
        return FileOutcome::Stopped;
    }
    runKept(Kept::Release);
    return FileOutcome::Stored;
}

} // namespace sb
