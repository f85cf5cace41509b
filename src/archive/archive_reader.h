// The reading side of an archive: counts, listings, and the content of stored files and registry keys.
#pragma once

#include "archive/archive_records.h"
#include "archive/box_codec.h"
#include "archive/file_attrs.h"
#include "archive/shared_bytes.h"
#include "archive/sqlite_util.h"
#include "common/fd_io.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sb {

class ArchiveReader {
public:
    using AppVisitor = std::function<void(std::int64_t id, const std::string& name)>;
    using FileVisitor = std::function<bool(const x::archive_fileinfo&)>;
    using RegVisitor = std::function<bool(const x::archive_reginfo&)>;
    using RecordSink = std::function<void(const SharedBytes&)>;
    // Returns false to stop the visit.
    using BoxVisitor = std::function<bool(const SharedBytes&)>;

    static constexpr std::int64_t kFileBox = 0;
    static constexpr std::int64_t kRegBox = 1;

    ArchiveReader() = default;
    // Opens an existing archive (read-write when the file may be written, so that SQLite recovers what a killed
    // writer left, read-only otherwise); a path that names nothing is reported, never created.
    // Throws "Failed to create database!" when the file cannot be opened.
    explicit ArchiveReader(const std::string& path);
    void open(const std::string& path);
    bool isOpen() const { return static_cast<bool>(m_db); }

    std::int32_t countFiles();
    std::int32_t countRegs();
    std::string appName(std::int64_t appId);
    void listApps(const AppVisitor& visit);
    // True when a file or registry row of the profile is stored.
    bool holdsItemsOf(std::int64_t appId);
    // appId -1 lists everything.
    void listFiles(std::int32_t appId, const FileVisitor& visit);
    void listRegs(std::int32_t appId, const RegVisitor& visit);

    // Writes the decoded content of a stored file to fd, box by box in box_index order.
    void readFileContent(std::int64_t fileId, int fd);
    // Hands the key's value records to sink in box_index order.
    void readRegValues(std::int64_t regId, const RecordSink& sink);
    // The Unix attributes stored for a file (file_attrs.h); nothing when the archive has none for it.
    std::optional<FileAttrs> fileAttrs(std::int64_t fileId);
    // Hands the stored boxes of one file (kFileBox) or key (kRegBox) to visit in box_index order (row order
    // among equal indexes), one at a time: each is fetched by its row id when its turn comes, so memory holds one
    // box whatever the file's size. All of one parent's boxes come from the same state of the archive.
    void visitBoxes(std::int64_t boxType, std::int64_t parentId, const BoxVisitor& visit);
    // The byte lengths of the boxes visitBoxes would hand over, in the same order, without loading any of them:
    // a reader can refuse what is too large before it holds it in memory.
    std::vector<std::size_t> boxLengths(std::int64_t boxType, std::int64_t parentId);

    // Decodes one content box (see box_codec.h). Throws a clear text for a damaged box and never reads past the
    // blob.
    static SharedBytes decodeBox(const SharedBytes& box) { return sb::decodeBox(box); }
    // The restore side's output file: created (or truncated) for writing. Throws "Cannot open file for write!".
    static UniqueFd openOutputFile(const std::string& path);

    sqlite3* connection() const { return m_db.get(); }

private:
    // Where each parent's boxes are. The archive has no index on boxes, so finding one parent's boxes by query
    // scans the whole table; one ordered pass maps every parent to its row ids instead, and is repeated only
    // when the archive has changed since.
    struct BoxRef {
        std::int64_t parent;
        std::int64_t index;
        std::int64_t rowid;
    };
    void buildBoxDirectory();
    // Calls fetch with each of one parent's boxes in order, all from one state of the archive, until it returns
    // false.
    void forEachBoxRef(std::int64_t boxType, std::int64_t parentId, const std::function<bool(const BoxRef&)>& fetch);
    Statement& cached(std::unique_ptr<Statement>& slot, const char* sql);

    Database m_db;
    std::vector<BoxRef> m_boxDirectory[2];
    bool m_directoryBuilt = false;
    unsigned m_directoryVersion = 0;
    bool m_visiting = false;
    // Kept prepared: they run once per stored file or box.
    std::unique_ptr<Statement> m_readLock;
    std::unique_ptr<Statement> m_fetchBox;
    std::unique_ptr<Statement> m_fetchAttrs;
    std::optional<bool> m_attrsTable; // whether the archive has the file_attrs table, once asked
    std::unique_ptr<Statement> m_boxLength;
};

} // namespace sb
