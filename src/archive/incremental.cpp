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
#include <cstdio>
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
    m_existingPaths.clear();
    m_existingIndex.clear();
    m_indexedCount = 0;
    m_metApps.clear();
    m_metMore.clear();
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

    // Each row is pointed at its profile as soon as that is decided: the decisions read only what the update
    // found, which the statements below do not change.
    std::size_t changed = 0;
    Statement update(m_db.get(), "update files set app_id = ? where id = ?");
    const auto move = [&](std::size_t row, std::int64_t to) {
        if (to == m_existingPaths.tag(row))
            return;
        sqlite3_reset(update.get());
        update.bindInt64(1, to);
        update.bindInt64(2, m_existing[row].id);
        update.step();
        ++changed;
    };
    // Rows this run has decided on: met unchanged, or deleted and stored anew (their ids may now be new rows).
    std::vector<bool> settled(m_existing.size());
    const auto nameIs = [&nameById](std::int64_t id, const std::string& name) {
        const auto found = nameById.find(id);
        return found != nameById.end() && found->second == name;
    };
    std::vector<std::size_t> rows;
    std::vector<std::size_t> unmatched;
    std::vector<std::int64_t> open;
    for (std::size_t first = 0; first < m_existing.size(); ++first) {
        if (m_existing[first].metFirst == 0)
            continue;
        // The rows of this path: each one stored for a profile the file was met under keeps that profile; the
        // profiles left go to the other rows in order; rows beyond those are left as not reached.
        const std::vector<std::int64_t> met = metUnder(first);
        rows.clear();
        for (const std::size_t row : rowsOf(m_existingPaths.path(first)))
            if (!m_existing[row].replaced)
                rows.push_back(row);
        open = met;
        unmatched.clear();
        for (const std::size_t row : rows) {
            const std::string* name = previousName(m_existingPaths.tag(row));
            const auto found =
                !name ? met.end()
                      : std::find_if(met.begin(), met.end(), [&](std::int64_t id) { return nameIs(id, *name); });
            if (found == met.end() || std::find(open.begin(), open.end(), *found) == open.end()) {
                unmatched.push_back(row);
                continue;
            }
            std::erase(open, *found);
            settled[row] = true;
            move(row, *found);
        }
        for (std::size_t i = 0; i < unmatched.size() && i < open.size(); ++i) {
            settled[unmatched[i]] = true;
            move(unmatched[i], open[i]);
        }
    }

    // Rows the run did not reach keep the profile they were stored for, in the order SQLite listed them, so a
    // name added back gets the same id on every run with the same selection.
    std::vector<std::size_t> orphans;
    for (std::size_t row = 0; row < m_existing.size(); ++row) {
        if (settled[row] || m_existing[row].replaced)
            continue;
        const std::string* name = previousName(m_existingPaths.tag(row));
        if (!name) {
            orphans.push_back(row);
            continue;
        }
        auto found = idByName.find(*name);
        if (found == idByName.end()) {
            const std::int64_t id = appId(*name);
            found = idByName.emplace(*name, id).first;
            nameById.emplace(id, *name);
        }
        move(row, found->second);
    }
    // An id that named no profile must not come to name one of this run's profiles.
    for (const std::size_t row : orphans) {
        const std::int64_t from = m_existingPaths.tag(row);
        move(row, nameById.count(from) ? 0 : from);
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
    // A grown list only adds rows to the index, so what the run has noted on the indexed ones stays; a table that
    // would be more than half full is made anew, twice as large, with every row in the order it was listed.
    if (m_existing.size() < m_indexedCount || 2 * m_existing.size() > m_existingIndex.size()) {
        std::size_t slots = 64;
        while (slots < 2 * m_existing.size())
            slots *= 2;
        m_existingIndex.assign(slots, 0);
        m_indexedCount = 0;
    }
    const std::size_t mask = m_existingIndex.size() - 1;
    for (std::size_t i = m_indexedCount; i < m_existing.size(); ++i) {
        std::size_t slot = m_existingPaths.hashAt(i) & mask;
        while (m_existingIndex[slot] != 0)
            slot = (slot + 1) & mask;
        m_existingIndex[slot] = static_cast<std::uint32_t>(i + 1);
    }
    m_indexedCount = m_existing.size();
}

const std::vector<std::size_t>& ArchiveWriter::rowsOf(const std::string& path) {
    indexExisting();
    m_rowsFound.clear();
    if (m_existingIndex.empty())
        return m_rowsFound;
    const std::size_t mask = m_existingIndex.size() - 1;
    for (std::size_t slot = PathList::hashOf(path) & mask; m_existingIndex[slot] != 0; slot = (slot + 1) & mask) {
        const std::size_t row = m_existingIndex[slot] - 1;
        if (m_existingPaths.equals(row, path))
            m_rowsFound.push_back(row);
    }
    return m_rowsFound;
}

void ArchiveWriter::noteMet(std::size_t first, std::int64_t appId) {
    const std::vector<std::int64_t> met = metUnder(first);
    if (std::find(met.begin(), met.end(), appId) != met.end())
        return;
    if (!met.empty()) {
        m_metMore[first].push_back(appId);
        return;
    }
    auto known = std::find(m_metApps.begin(), m_metApps.end(), appId);
    if (known == m_metApps.end())
        known = m_metApps.insert(m_metApps.end(), appId);
    m_existing[first].metFirst = static_cast<std::uint32_t>(known - m_metApps.begin()) + 1;
}

std::vector<std::int64_t> ArchiveWriter::metUnder(std::size_t first) const {
    std::vector<std::int64_t> met;
    if (m_existing[first].metFirst == 0)
        return met;
    met.push_back(m_metApps[m_existing[first].metFirst - 1]);
    const auto more = m_metMore.find(first);
    if (more != m_metMore.end())
        met.insert(met.end(), more->second.begin(), more->second.end());
    return met;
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

} // namespace

std::int64_t ArchiveWriter::storedTimeSeconds(const std::string& text) {
    // "2026-Dec-13 03:21:51", read back and accepted only when writing the time gives the same text again, so
    // that a comparison of seconds says what a comparison of the texts would.
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm parts{};
    char month[4] = {};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%3c-%2d %2d:%2d:%2d%n", &parts.tm_year, month, &parts.tm_mday, &parts.tm_hour,
                    &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
        static_cast<std::size_t>(consumed) != text.size())
        return kNoTime;
    const auto named = std::find_if(std::begin(kMonths), std::end(kMonths),
                                    [&](const char* name) { return std::strcmp(name, month) == 0; });
    if (named == std::end(kMonths))
        return kNoTime;
    parts.tm_mon = static_cast<int>(named - std::begin(kMonths));
    parts.tm_year -= 1900;
    const std::int64_t seconds = static_cast<std::int64_t>(::timegm(&parts));
    return sameUtcTime(seconds, text) ? seconds : kNoTime;
}

namespace {

// The time decides, and the size as well: a file rewritten within the same second usually changes its size. A
// database with a -wal file beside it is stored as a snapshot whose size is not the size on disk: its state then
// carries no size, and the later of the two files' times decides alone.
bool unchangedSince(const std::optional<ArchiveWriter::DiskState>& state, std::int64_t size, std::int64_t modSeconds) {
    return state && (state->size < 0 || state->size == size) && modSeconds == state->modSeconds;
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
    const std::vector<std::size_t>& rows = rowsOf(path);
    if (rows.empty())
        return true;
    const std::size_t own = ownRow(rows, appId);
    const ExistingRow& row = m_existing[own != kNoRow ? own : rows.front()];
    return !unchangedSince(state, row.size, row.modSeconds);
}

ArchiveWriter::FileOutcome ArchiveWriter::addFileIfChanged(const std::string& path, std::int64_t appId) {
    // Only a file the archive has is stat'ed here; a new one is stored (and read) anyway.
    const bool known = !rowsOf(path).empty();
    return addFileIfChanged(path, appId, known ? diskState(path) : std::nullopt);
}

ArchiveWriter::FileOutcome ArchiveWriter::addFileIfChanged(const std::string& path, std::int64_t appId,
                                                           const std::optional<DiskState>& state) {
    // The path comes from the disk and is looked up as it is: "50%HOME%off.txt" names a file, not a variable.
    const std::vector<std::size_t>& rows = rowsOf(path);
    if (rows.empty())
        return storeWhole(0, path, appId);
    const std::size_t first = rows.front();
    const std::size_t own = ownRow(rows, appId);
    const ExistingRow& row = m_existing[own != kNoRow ? own : first];
    // Unchanged files cost no reading of their content.
    if (unchangedSince(state, row.size, row.modSeconds)) {
        // Noted for finishIncremental(), which points the kept row at this run's profile.
        noteMet(first, appId);
        // A change of mode or link leaves the content as it was, and is kept all the same.
        putFileAttrs(row.id, path);
        return FileOutcome::Unchanged;
    }
    // Each profile's copy is replaced on its own, so a file kept under two profiles is updated under both; a
    // profile that had no copy gets one, as in a new archive.
    const FileOutcome outcome = storeWhole(own != kNoRow ? m_existing[own].id : 0, path, appId);
    if (outcome == FileOutcome::Stored && own != kNoRow)
        m_existing[own].replaced = true;
    return outcome;
}

bool ArchiveWriter::hasStoredRow(const std::string& path) {
    if (!m_updatePending)
        return false;
    const std::vector<std::size_t>& rows = rowsOf(path);
    return std::any_of(rows.begin(), rows.end(), [this](std::size_t row) { return !m_existing[row].replaced; });
}

std::size_t ArchiveWriter::forgetStoredRows(const std::string& path) {
    if (!m_updatePending)
        return 0;
    const std::vector<std::size_t> rows = rowsOf(path);
    std::size_t removed = 0;
    for (const std::size_t row : rows) {
        if (m_existing[row].replaced)
            continue;
        deleteFile(m_existing[row].id);
        m_existing[row].replaced = true;
        ++removed;
    }
    return removed;
}

std::size_t ArchiveWriter::ownRow(const std::vector<std::size_t>& rows, std::int64_t appId) const {
    const auto previousName = [this](std::int64_t id) -> const std::string* {
        const auto found = m_previousApps.find(id);
        return found == m_previousApps.end() ? nullptr : &found->second;
    };
    const auto current = m_appNames.find(appId);
    if (current != m_appNames.end()) {
        for (const std::size_t row : rows) {
            const std::string* name = previousName(m_existingPaths.tag(row));
            if (!m_existing[row].replaced && name && *name == current->second)
                return row;
        }
    }
    // A copy stored for a profile this run does not back up is the one a renamed or reordered profile takes.
    for (const std::size_t row : rows) {
        if (m_existing[row].replaced)
            continue;
        const std::string* name = previousName(m_existingPaths.tag(row));
        const bool runHasIt = name && std::any_of(m_appNames.begin(), m_appNames.end(),
                                                  [&](const auto& app) { return app.second == *name; });
        if (!runHasIt)
            return row;
    }
    return kNoRow;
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
