// Reading an archive. Browsing or restoring never changes an archive, and a path that names nothing is reported
// instead of leaving an empty database behind. The file is opened read-write when it may be written only so that
// SQLite can roll back the journal of a backup that was killed: a read-only connection cannot, and would refuse
// the whole archive.
#include "archive/archive_reader.h"

#include "common/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

namespace sb {

namespace {

// Reads the six columns in the order both listFiles queries select them (id, path_name, size,
// compressed_size, app_id, mod_time); changing either select list means changing these indexes
// too.
x::archive_fileinfo fileInfoFromRow(const Statement& row) {
    x::archive_fileinfo info;
    info.id = row.columnInt64(0);
    info.path_name = row.columnText(1);
    info.size = row.columnInt64(2);
    info.compressed_size = row.columnInt64(3);
    info.app_id = row.columnInt64(4);
    info.mod_time = row.columnText(5);
    return info;
}

// Counts every change of the database file, by any connection; read at the start of each read.
unsigned dataVersion(sqlite3* db) {
    // The return code of the file control is not checked; version starts at 0 and is passed by
    // address for SQLite to fill.
    unsigned version = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

} // namespace

ArchiveReader::ArchiveReader(const std::string& path) {
    open(path);
}

void ArchiveReader::open(const std::string& path) {
    // Statements prepared on the old connection are dropped before m_db is replaced, and the
    // directory and table check are marked stale, so the next visit or fileAttrs call asks the new
    // archive afresh.
    m_readLock.reset();
    m_fetchBox.reset();
    m_fetchAttrs.reset();
    m_attrsTable.reset();
    m_directoryBuilt = false;
    m_db.reset(openExistingDatabase(path, "Failed to create database!"));
}

std::int32_t ArchiveReader::countFiles() {
    Statement count(m_db.get(), "select count(*) from files");
    // count(*) always yields one row, so a failed step means the query itself failed.
    if (!count.step())
        throw std::runtime_error("Failed to query count of files!");
    return count.columnInt32(0);
}

std::int32_t ArchiveReader::countRegs() {
    Statement count(m_db.get(), "select count(*) from regs");
    if (!count.step())
        throw std::runtime_error("Failed to query count of regs!");
    return count.columnInt32(0);
}

std::string ArchiveReader::appName(std::int64_t appId) {
    Statement select(m_db.get(), "select name from apps where id = ?");
    select.bindInt64(1, appId);
    // An id with no apps row gives "(none)" instead of throwing.
    if (!select.step())
        return "(none)";
    return select.columnText(0);
}

void ArchiveReader::listApps(const AppVisitor& visit) {
    Statement select(m_db.get(), "select id, name from apps");
    while (select.step())
        visit(select.columnInt64(0), select.columnText(1));
}

bool ArchiveReader::holdsItemsOf(std::int64_t appId) {
    // ?1 appears twice, so the single bind below feeds both subqueries.
    Statement select(m_db.get(), "select exists(select 1 from files where app_id == ?1) or "
                                 "exists(select 1 from regs where app_id == ?1)");
    select.bindInt64(1, appId);
    // A failed step is reported as false, the same as no rows found.
    return select.step() && select.columnInt64(0) != 0;
}

void ArchiveReader::listFiles(std::int32_t appId, const FileVisitor& visit) {
    // -1 lists every row; any other value filters by app_id. A visitor returning false ends the
    // listing at once.
    if (appId == -1) {
        Statement select(m_db.get(), "select id, path_name, size, compressed_size, app_id, mod_time from files");
        while (select.step())
            if (!visit(fileInfoFromRow(select)))
                return;
        return;
    }
    Statement select(m_db.get(),
                     "select id, path_name, size, compressed_size, app_id, mod_time from files where app_id == ?");
    select.bindInt64(1, appId);
    while (select.step())
        if (!visit(fileInfoFromRow(select)))
            return;
}

void ArchiveReader::listRegs(std::int32_t appId, const RegVisitor& visit) {
    // The archive has no index on boxes, so the sizes of all keys are summed in one pass instead of one scan
    // per key.
    std::unordered_map<std::int64_t, std::int64_t> sizes;
    {
        // box_type 1 is kRegBox. A key with no boxes gets no entry here and is reported with size
        // 0 in emit.
        Statement sums(m_db.get(),
                       "select parent_id, sum(length(box)) from boxes where box_type = 1 group by parent_id");
        while (sums.step())
            sizes[sums.columnInt64(0)] = sums.columnInt64(1);
    }
    auto emit = [&](const Statement& row) {
        x::archive_reginfo info;
        info.id = row.columnInt64(0);
        // The writer stores the root handle as a sign-extended 32-bit value, so the cast back
        // recovers it: stored -2147483647 becomes 2147483649.
        info.root_key = static_cast<std::uint32_t>(row.columnInt64(1));
        info.path_name = row.columnText(2);
        info.app_id = row.columnInt64(3);
        const auto it = sizes.find(info.id);
        info.size = it == sizes.end() ? 0 : static_cast<std::uint32_t>(it->second);
        return visit(info);
    };
    if (appId == -1) {
        Statement select(m_db.get(), "select id, root_key, path_name, app_id from regs");
        while (select.step())
            if (!emit(select))
                return;
        return;
    }
    Statement select(m_db.get(), "select id, root_key, path_name, app_id from regs where app_id == ?");
    select.bindInt64(1, appId);
    while (select.step())
        if (!emit(select))
            return;
}

void ArchiveReader::readFileContent(std::int64_t fileId, int fd) {
    // The lambda always returns true, so every box is decoded and written in order; a failed write
    // throws and leaves fd holding the boxes written so far.
    visitBoxes(kFileBox, fileId, [&](const SharedBytes& box) {
        const SharedBytes chunk = decodeBox(box);
        if (!writeAll(fd, chunk.data(), chunk.size()))
            throw std::runtime_error("Write failed!");
        return true;
    });
}

std::optional<FileAttrs> ArchiveReader::fileAttrs(std::int64_t fileId) {
    // The table check runs once per connection; open clears m_attrsTable so another archive is
    // asked again.
    if (!m_attrsTable) {
        Statement table(m_db.get(), "select count(*) from sqlite_master where type = 'table' and name = 'file_attrs'");
        m_attrsTable = table.step() && table.columnInt64(0) == 1;
    }
    if (!*m_attrsTable)
        return std::nullopt;
    Statement& fetch = cached(m_fetchAttrs, "select mode, link_target, mod_time_ns from file_attrs where file_id = ?");
    // Resetting on every return keeps the cached statement from holding the archive's read lock
    // between calls.
    ResetOnExit done(fetch);
    fetch.bindInt64(1, fileId);
    if (!fetch.step())
        return std::nullopt;
    // Values of another type than the writer binds are not attributes this program wrote.
    sqlite3_stmt* row = fetch.get();
    const int linkType = sqlite3_column_type(row, 1);
    if (sqlite3_column_type(row, 0) != SQLITE_INTEGER || sqlite3_column_type(row, 2) != SQLITE_INTEGER ||
        (linkType != SQLITE_NULL && linkType != SQLITE_BLOB && linkType != SQLITE_TEXT))
        return std::nullopt;
    FileAttrs attrs;
    // Keeps permission, setuid, setgid and sticky bits and drops the file-type bits: 0100644
    // becomes 0644.
    attrs.mode = static_cast<std::uint32_t>(fetch.columnInt64(0)) & 07777;
    attrs.modTimeNs = fetch.columnInt64(2);
    if (linkType != SQLITE_NULL) {
        // The length comes from columnBytes, so embedded zero bytes survive; an empty value can
        // give a null pointer, which becomes an empty target.
        const auto* text = static_cast<const char*>(fetch.columnBlob(1));
        attrs.linkTarget.emplace(text ? text : "", fetch.columnBytes(1));
    }
    return attrs;
}

// Prepares the statement on first use; the slot owns it and later calls reuse it.
Statement& ArchiveReader::cached(std::unique_ptr<Statement>& slot, const char* sql) {
    if (!slot)
        slot = std::make_unique<Statement>(m_db.get(), sql);
    return *slot;
}

void ArchiveReader::buildBoxDirectory() {
    for (auto& list : m_boxDirectory)
        list.clear();
    Statement select(m_db.get(), "select box_type, parent_id, box_index, id from boxes where box_type in (0, 1)");
    while (select.step())
        m_boxDirectory[select.columnInt64(0) == kRegBox ? 1 : 0].push_back(
            {select.columnInt64(1), select.columnInt64(2), select.columnInt64(3)});
    for (auto& list : m_boxDirectory) {
        std::sort(list.begin(), list.end(), [](const BoxRef& a, const BoxRef& b) {
            // Ordering by parent first lets forEachBoxRef find a parent's run with lower_bound;
            // index then rowid gives visit order, with equal indexes in row order.
            return std::tie(a.parent, a.index, a.rowid) < std::tie(b.parent, b.index, b.rowid);
        });
        // The lists live until the next rebuild, so the slack left by growth is released.
        list.shrink_to_fit();
    }
    // Compared in forEachBoxRef: any commit by any connection changes the version and forces a
    // rebuild.
    m_directoryVersion = dataVersion(m_db.get());
    m_directoryBuilt = true;
}

void ArchiveReader::forEachBoxRef(std::int64_t boxType, std::int64_t parentId,
                                  const std::function<bool(const BoxRef&)>& fetch) {
    // An unknown type throws before m_visiting or the read lock is touched.
    if (boxType != kFileBox && boxType != kRegBox)
        throw std::invalid_argument("unknown box type");
    // A statement that has stepped holds the archive's read lock until it is reset, so no other program can
    // commit between the directory check and the last box fetched.
    if (m_visiting)
        throw std::logic_error("visitBoxes does not nest");
    // A visitor calling back in could rebuild m_boxDirectory while the outer loop iterates it, and
    // its reset of m_readLock would end the outer snapshot early.
    m_visiting = true;
    // Clears m_visiting on every exit, including a throwing visitor.
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{m_visiting};
    Statement& lock = cached(m_readLock, "select max(id) from boxes");
    ResetOnExit releaseLock(lock);
    // The result is unused; the step only opens the read snapshot that the version check and every
    // fetch below share.
    lock.step();
    if (!m_directoryBuilt || dataVersion(m_db.get()) != m_directoryVersion)
        buildBoxDirectory();

    const std::vector<BoxRef>& list = m_boxDirectory[boxType == kRegBox ? 1 : 0];
    // When the parent has no boxes, first is end or another parent's box, and the loop visits
    // nothing.
    const auto first = std::lower_bound(list.begin(), list.end(), parentId,
                                        [](const BoxRef& ref, std::int64_t parent) { return ref.parent < parent; });
    for (auto it = first; it != list.end() && it->parent == parentId; ++it)
        if (!fetch(*it))
            return;
}

void ArchiveReader::visitBoxes(std::int64_t boxType, std::int64_t parentId, const BoxVisitor& visit) {
    // The lookup is by primary key, one row per box, so only the visited box is loaded.
    Statement& fetch = cached(m_fetchBox, "select box_type, parent_id, box_index, box from boxes where id = ?");
    forEachBoxRef(boxType, parentId, [&](const BoxRef& ref) {
        SharedBytes box;
        {
            fetch.bindInt64(1, ref.rowid);
            ResetOnExit releaseRow(fetch);
            // Each row is checked against what the directory recorded for it; a mismatch means the
            // directory does not describe this snapshot.
            if (!fetch.step() || fetch.columnInt64(0) != boxType || fetch.columnInt64(1) != parentId ||
                fetch.columnInt64(2) != ref.index)
                throw std::runtime_error("The archive changed while it was being read!");
            // The blob is taken while the row is current; the statement is reset when this block
            // closes, before visit runs.
            box = SharedBytes(fetch.columnBlob(3), fetch.columnBytes(3));
        }
        return visit(box);
    });
}

std::vector<std::size_t> ArchiveReader::boxLengths(std::int64_t boxType, std::int64_t parentId) {
    // SQLite answers length() of a blob from the record header, without reading the blob itself.
    Statement& length = cached(m_boxLength, "select length(box) from boxes where id = ?");
    std::vector<std::size_t> lengths;
    forEachBoxRef(boxType, parentId, [&](const BoxRef& ref) {
        length.bindInt64(1, ref.rowid);
        ResetOnExit releaseRow(length);
        if (!length.step())
            throw std::runtime_error("The archive changed while it was being read!");
        // A NULL box gives 0, and the clamp keeps any negative value from becoming a huge size_t.
        lengths.push_back(static_cast<std::size_t>(std::max<std::int64_t>(0, length.columnInt64(0))));
        return true;
    });
    return lengths;
}

UniqueFd ArchiveReader::openOutputFile(const std::string& path) {
    // 0600 applies only when the file is created; an existing file keeps its mode and is
    // truncated.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    // O_NONBLOCK makes a pipe at the path fail at once instead of waiting for a reader; a regular file must
    // then be written with ordinary blocking writes.
    struct stat st {};
    // A pipe, device or other non-regular file is refused after the open, and UniqueFd closes the
    // descriptor when the throw leaves. The F_SETFL call clears only O_NONBLOCK and keeps the
    // other status flags.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        throw std::runtime_error("Cannot open file for write!");
    return fd;
}

} // namespace sb
