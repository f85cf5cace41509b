// Writing an archive. Every statement is prepared, bound, stepped and finalised within one operation; a run
// writes everything between one BEGIN and one COMMIT, so the file is synced only at the end.
#include "archive/archive_writer.h"

#include "archive/file_content.h"
#include "common/env_path.h"
#include "common/fd_io.h"
#include "common/time_text.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sb {

namespace {

constexpr const char* kCreateTables[] = {
    "create table info(name, value)",
    "create table apps(id integer primary key, name)",
    "create table files(id integer primary key, app_id, path_name, size, compressed_size, mod_time)",
    "create table regs(id integer primary key, app_id, root_key, path_name)",
    "create table boxes(id integer primary key, box_type, parent_id, box_index, box)",
};

// The texts of the kept statements, in the order of ArchiveWriter::Kept.
constexpr const char* kKeptSql[] = {
    "insert into files(path_name, size, compressed_size, app_id, mod_time) values(?, ?, ?, ?, ?)",
    "insert into boxes(box_type, parent_id, box_index, box) values(0, ?, ?, ?)",
    "update files set compressed_size = ? where id = ?",
    "update files set size = ? where id = ?",
    "delete from boxes where id = ? and box_type = 0 and parent_id = ?",
    "delete from files where id = ?",
    "SAVEPOINT stowbox_file",
    "RELEASE stowbox_file",
    "ROLLBACK TO stowbox_file",
    "insert or replace into file_attrs(file_id, mode, link_target, mod_time_ns) values(?, ?, ?, ?)",
    "delete from file_attrs where file_id = ?",
};

// Owns the descriptor of the file being stored; closed on every way out.
class ChunkReader {
public:
    explicit ChunkReader(const std::string& path)
        : m_content(openContent(path)) {
        if (!m_content.fd)
            throw std::runtime_error("Cannot open file for read!");
    }

    std::int64_t size() const { return m_content.size; }
    std::int64_t modSeconds() const { return m_content.modSeconds; }
    ContentKind kind() const { return m_content.kind; }
    const std::string& reason() const { return m_content.reason; }

    // Fills buffer up to its capacity; returns the bytes delivered, 0 at the end of the file. A read error
    // part-way is a failure, never mistaken for the end of the file.
    std::size_t read(std::uint8_t* buffer, std::size_t capacity) {
        std::size_t filled = 0;
        while (filled < capacity) {
            const ssize_t n = ::read(m_content.fd.get(), buffer + filled, capacity - filled);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error("Read failed!");
            }
            if (n == 0)
                break;
            filled += static_cast<std::size_t>(n);
        }
        return filled;
    }

private:
    FileContent m_content;
};

} // namespace

bool ArchiveWriter::create(const std::string& path) {
    m_path = path;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return false;
    if (status.type() == std::filesystem::file_type::directory)
        return false;
    if (!m_temporary.create(path))
        return false;
    open(m_temporary.path());
    for (const char* sql : kCreateTables)
        execSql(m_db.get(), sql);
    ensureAttrsTable();
    return true;
}

void ArchiveWriter::openExisting(const std::string& path) {
    m_path = path;
    open(path);
}

void ArchiveWriter::open(const std::string& path) {
    dropKept();
    m_attrsTable = false;
    m_db.reset(openDatabase(path));
}

void ArchiveWriter::ensureAttrsTable() {
    if (m_attrsTable)
        return;
    // An archive made before the table existed gets it at its first update.
    execSql(m_db.get(), kCreateFileAttrsTable);
    m_attrsTable = true;
}

void ArchiveWriter::putFileAttrs(std::int64_t fileId, const std::string& path) {
    ensureAttrsTable();
    // A row id may have been used before (by a row another program deleted without its attributes), so the
    // attributes of an id are always set or removed, never left.
    const std::optional<FileAttrs> attrs = readFileAttrs(path);
    if (!attrs) {
        Statement& remove = kept(Kept::DeleteAttrs);
        ResetOnExit done(remove);
        remove.bindInt64(1, fileId);
        remove.step();
        return;
    }
    Statement& put = kept(Kept::PutAttrs);
    ResetOnExit done(put);
    put.bindInt64(1, fileId);
    put.bindInt64(2, attrs->mode);
    if (attrs->linkTarget)
        put.bindBlob(3, attrs->linkTarget->data(), attrs->linkTarget->size());
    put.bindInt64(4, attrs->modTimeNs);
    put.step();
}

Statement& ArchiveWriter::kept(Kept which) {
    static_assert(std::size(kKeptSql) == kKeptCount);
    std::unique_ptr<Statement>& slot = m_kept[static_cast<std::size_t>(which)];
    if (!slot)
        slot = std::make_unique<Statement>(m_db.get(), kKeptSql[static_cast<std::size_t>(which)]);
    return *slot;
}

void ArchiveWriter::runKept(Kept which) {
    Statement& statement = kept(which);
    ResetOnExit done(statement);
    const int rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw SqliteError(sqlite3_errmsg(m_db.get()), sqlite3_extended_errcode(m_db.get()));
}

void ArchiveWriter::dropKept() {
    for (auto& slot : m_kept)
        slot.reset();
}

void ArchiveWriter::begin() {
    execSql(m_db.get(), "BEGIN");
    m_inRun = true;
    m_boxesOfFile = {};
    m_boxesMapped = false;
}

void ArchiveWriter::commitTransaction() {
    m_pipeline.reset();
    m_boxesOfFile = {};
    m_boxesMapped = false;
    if (m_inRun) {
        // Fails when SQLite has already ended the transaction, which then must not count as a finished run.
        execSql(m_db.get(), "COMMIT");
        m_inRun = false;
    }
}

void ArchiveWriter::closeTemporary() {
    dropKept();
    m_db.reset();
}

void ArchiveWriter::commit() {
    commitTransaction();
    if (m_temporary.active()) {
        closeTemporary();
        m_temporary.publish();
        open(m_path);
    }
}

std::string ArchiveWriter::commitApart() {
    commitTransaction();
    if (m_temporary.active()) {
        closeTemporary();
        m_path = m_temporary.publishApart();
        open(m_path);
    }
    return m_path;
}

void ArchiveWriter::abortIfRunLost() {
    if (!m_inRun || !m_db)
        return;
    std::string reason = "the archive cannot be written";
    int code = SQLITE_OK;
    try {
        throw;
    } catch (const SqliteError& e) {
        reason = e.what();
        code = e.code() & 0xff;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    // After these SQLite may have rolled the transaction back on its own; even where it has not, the next file
    // would meet the same full disk or failing device.
    const bool fatalCode = code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_NOMEM ||
                           code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    if (fatalCode || sqlite3_get_autocommit(m_db.get()))
        throw RunAborted(reason);
}

void ArchiveWriter::requireRunTransaction() {
    if (m_inRun && sqlite3_get_autocommit(m_db.get()))
        throw RunAborted("the archive's transaction has ended");
}

std::int64_t ArchiveWriter::appId(const std::string& name) {
    try {
        std::int64_t id = 0;
        {
            Statement select(m_db.get(), "select id from apps where name = ?");
            select.bindText(1, name);
            if (select.step())
                id = select.columnInt64(0);
        }
        if (id == 0) {
            Statement insert(m_db.get(), "insert into apps(name) values(?)");
            insert.bindText(1, name);
            insert.step();
            id = sqlite3_last_insert_rowid(m_db.get());
        }
        m_appNames[id] = name;
        return id;
    } catch (...) {
        abortIfRunLost();
        throw;
    }
}

std::int64_t ArchiveWriter::insertFileRow(const std::string& path, std::int64_t appId, std::int64_t size,
                                          std::optional<std::int64_t> modSeconds) {
    return insertRow(path, appId, size, modSeconds, 0);
}

std::int64_t ArchiveWriter::insertRow(const std::string& path, std::int64_t appId, std::int64_t size,
                                      std::optional<std::int64_t> modSeconds, std::int64_t compressedSize) {
    const std::string modTime = utcTimeText(modSeconds ? *modSeconds : fileModificationSeconds(path));
    Statement& insert = kept(Kept::InsertFile);
    ResetOnExit done(insert);
    if (!m_folding)
        m_folding.emplace();
    insert.bindText(1, m_folding->unexpand(path));
    insert.bindInt64(2, size);
    insert.bindInt64(3, compressedSize);
    insert.bindInt64(4, appId);
    insert.bindText(5, modTime);
    insert.step();
    return sqlite3_last_insert_rowid(m_db.get());
}

void ArchiveWriter::insertFileBox(std::int64_t fileId, std::uint32_t boxIndex, const SharedBytes& blob) {
    if (blob.empty())
        return;
    Statement& insert = kept(Kept::InsertFileBox);
    ResetOnExit done(insert);
    insert.bindInt64(1, fileId);
    insert.bindInt64(2, boxIndex);
    insert.bindBlob(3, blob.data(), blob.size());
    insert.step();
    if (m_boxesMapped) {
        // A new row's id is above every mapped one, so this is an append but where SQLite gave a deleted id anew.
        const BoxOfFile box{fileId, sqlite3_last_insert_rowid(m_db.get())};
        m_boxesOfFile.insert(std::upper_bound(m_boxesOfFile.begin(), m_boxesOfFile.end(), box), box);
    }
}

void ArchiveWriter::updateFileRow(Kept which, std::int64_t fileId, std::int64_t value) {
    Statement& update = kept(which);
    ResetOnExit done(update);
    update.bindInt64(1, value);
    update.bindInt64(2, fileId);
    update.step();
}

void ArchiveWriter::setStoredSize(std::int64_t fileId, std::int64_t size) {
    updateFileRow(Kept::SetSize, fileId, size);
}

void ArchiveWriter::setCompressedSize(std::int64_t fileId, std::int64_t total) {
    updateFileRow(Kept::SetCompressedSize, fileId, total);
}

std::int64_t ArchiveWriter::insertRegRow(HKEY root, const std::string& keyPath, std::int64_t appId) {
    Statement insert(m_db.get(), "insert into regs(root_key, path_name, app_id) values(?, ?, ?)");
    insert.bindInt64(1, static_cast<std::int64_t>(static_cast<std::int32_t>(root)));
    insert.bindText(2, keyPath);
    insert.bindInt64(3, appId);
    insert.step();
    return sqlite3_last_insert_rowid(m_db.get());
}

void ArchiveWriter::insertRegBox(std::int64_t regId, std::uint32_t boxIndex, const SharedBytes& blob) {
    if (blob.empty())
        return;
    Statement insert(m_db.get(), "insert into boxes(box_type, parent_id, box_index, box) values(1, ?, ?, ?)");
    insert.bindInt64(1, regId);
    insert.bindInt64(2, boxIndex);
    insert.bindBlob(3, blob.data(), blob.size());
    insert.step();
}

void ArchiveWriter::clearApps() {
    execSql(m_db.get(), "delete from apps");
}

void ArchiveWriter::clearRegs() {
    execSql(m_db.get(), "delete from boxes where box_type = 1");
    execSql(m_db.get(), "delete from regs");
}

void ArchiveWriter::deleteFile(std::int64_t fileId) {
    if (!m_inRun) {
        // Outside a run other connections may write between two calls, so no map of the boxes stays true.
        Statement boxes(m_db.get(), "delete from boxes where box_type = 0 and parent_id = ?");
        boxes.bindInt64(1, fileId);
        boxes.step();
    } else {
        if (!m_boxesMapped)
            mapBoxes();
        const auto [from, to] =
            std::equal_range(m_boxesOfFile.begin(), m_boxesOfFile.end(), BoxOfFile{fileId, 0},
                             [](const BoxOfFile& a, const BoxOfFile& b) { return a.parentId < b.parentId; });
        for (auto box = from; box != to; ++box) {
            Statement& remove = kept(Kept::DeleteBox);
            ResetOnExit done(remove);
            remove.bindInt64(1, box->id);
            remove.bindInt64(2, fileId);
            remove.step();
        }
    }
    ensureAttrsTable();
    {
        Statement& attrs = kept(Kept::DeleteAttrs);
        ResetOnExit done(attrs);
        attrs.bindInt64(1, fileId);
        attrs.step();
    }
    Statement& file = kept(Kept::DeleteFile);
    ResetOnExit done(file);
    file.bindInt64(1, fileId);
    file.step();
}

void ArchiveWriter::mapBoxes() {
    // One pass over the table for the whole run instead of one per deleted file. The pairs are sized ahead from the
    // highest box id, which is near their number in all but an archive that lost most of its boxes.
    m_boxesOfFile.clear();
    {
        Statement highest(m_db.get(), "select max(id) from boxes");
        if (highest.step()) {
            const std::int64_t most = highest.columnInt64(0);
            if (most > 0 && static_cast<std::uint64_t>(most) <= 4 * m_existing.size() + 4096)
                m_boxesOfFile.reserve(static_cast<std::size_t>(most));
        }
    }
    Statement select(m_db.get(), "select parent_id, id from boxes where box_type = 0");
    while (select.step())
        m_boxesOfFile.push_back({select.columnInt64(0), select.columnInt64(1)});
    std::sort(m_boxesOfFile.begin(), m_boxesOfFile.end());
    m_boxesMapped = true;
}

void ArchiveWriter::loadExistingFiles() {
    {
        // Sized ahead from the highest row id, which is the number of rows in all but an archive that lost many:
        // growing by doubling would hold the list twice over while it is copied.
        Statement highest(m_db.get(), "select max(id) from files");
        if (highest.step() && highest.columnInt64(0) > 0 && highest.columnInt64(0) < (std::int64_t(1) << 32)) {
            const auto rows = static_cast<std::size_t>(highest.columnInt64(0));
            m_existing.reserve(m_existing.size() + rows);
            m_existingPaths.reserve(rows, rows * 16);
        }
    }
    Statement select(m_db.get(), "select id, path_name, size, app_id, mod_time from files");
    while (select.step()) {
        ExistingRow row;
        row.id = select.columnInt64(0);
        row.size = select.columnInt64(2);
        row.modSeconds = storedTimeSeconds(select.columnText(4));
        m_existingPaths.add(select.columnInt64(3), storedPathOnDisk(select.columnText(1)));
        m_existing.push_back(row);
    }
}

ArchiveWriter::ArchiveWriter() = default;

ArchiveWriter::~ArchiveWriter() {
    // The reader and encoders stop before the connection and the temporary file go.
    m_pipeline.reset();
    if (m_indexer.joinable())
        m_indexer.join();
}

void ArchiveWriter::planFiles(std::vector<std::string> paths, unsigned workers) {
    m_pipeline.reset();
    m_pipeline = std::make_unique<ChunkPipeline>(std::move(paths), workers);
}

void ArchiveWriter::planFiles(std::unique_ptr<const ChunkPipeline::Plan> plan, unsigned workers) {
    m_pipeline.reset();
    m_pipeline = std::make_unique<ChunkPipeline>(std::move(plan), workers);
}

void ArchiveWriter::addFile(const std::string& path, std::int64_t appId) {
    m_lastContent = {};
    if (m_pipeline) {
        if (const auto stream = m_pipeline->take(path)) {
            stream->waitOpened();
            m_lastContent = {stream->kind(), stream->reason()};
            storeFile(path, appId, stream->size(), stream->modSeconds(), [&stream] { return stream->next(); });
            return;
        }
    }
    ChunkReader reader(path);
    m_lastContent = {reader.kind(), reader.reason()};
    // A small file gets a buffer of its size (and one byte to see it end), not a whole chunk.
    std::vector<std::uint8_t> chunk(std::min<std::size_t>(kChunkSize, static_cast<std::size_t>(reader.size()) + 1));
    storeFile(path, appId, reader.size(), reader.modSeconds(), [&]() -> std::optional<ChunkPipeline::Box> {
        std::size_t n = reader.read(chunk.data(), chunk.size());
        if (n == chunk.size() && n < kChunkSize) {
            // The file has grown since its size was taken: its chunks are still full ones.
            chunk.resize(kChunkSize);
            n += reader.read(chunk.data() + n, kChunkSize - n);
        }
        if (n == 0)
            return std::nullopt;
        return ChunkPipeline::Box{encodeChunk(chunk.data(), n), static_cast<std::uint32_t>(n)};
    });
}

void ArchiveWriter::storeFile(const std::string& path, std::int64_t appId, std::int64_t size, std::int64_t modSeconds,
                              const NextBox& next) {
    // Most files make one box: taking it before the row is written lets the row carry its compressed size at
    // once, instead of an update after the boxes.
    std::optional<ChunkPipeline::Box> chunk;
    try {
        chunk = next();
    } catch (...) {
        // Content is only worth storing when a files row can own it; a file whose reading fails keeps its row,
        // as when the row comes first, and an insert failure is the one reported.
        insertRow(path, appId, size, modSeconds, 0);
        throw;
    }
    const std::int64_t recorded = chunk ? static_cast<std::int64_t>(chunk->box.size()) : 0;
    m_lastChanged = false;
    const std::int64_t fileId = insertRow(path, appId, size, modSeconds, recorded);
    putFileAttrs(fileId, path);
    const ProgressCallback progress = m_progress;
    std::int64_t total = 0;
    std::int64_t raw = 0;
    std::uint32_t boxIndex = 0;
    try {
        while (chunk) {
            insertFileBox(fileId, boxIndex, chunk->box);
            ++boxIndex;
            total += static_cast<std::int64_t>(chunk->box.size());
            raw += chunk->rawSize;
            if (progress && !progress(chunk->rawSize))
                break;
            chunk = next();
        }
    } catch (...) {
        // The boxes stored so far stay; their total must still be recorded, but a second failure here must not
        // replace the one already on its way to the caller.
        try {
            if (total != recorded)
                setCompressedSize(fileId, total);
        } catch (...) {
        }
        throw;
    }
    if (total != recorded)
        setCompressedSize(fileId, total);
    // A file that grew or shrank while it was read is kept as read: a row claiming the size taken at open would
    // make every restore refuse the content. A stop (a chunk still held) leaves the count short, but its caller
    // rolls the file back.
    if (!chunk && raw != size) {
        setStoredSize(fileId, raw);
        m_lastChanged = true;
    }
}

} // namespace sb
