// Builders for test archives: rows written exactly as given (also the odd and hostile ones no backup makes),
// with real content boxes.
#pragma once

#include "archive/archive_writer.h"
#include "archive/reg_entry.h"
#include "common/text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sb::test {

// A files row with path_name stored as given and content split into chunks of at most chunk bytes.
inline std::int64_t addRawFile(ArchiveWriter& writer, const std::string& storedPath, std::int64_t appId,
                               const std::string& content, std::size_t chunk = kChunkSize,
                               std::int64_t declaredSize = -1) {
    Statement insert(writer.connection(), "insert into files(path_name, size, compressed_size, app_id, mod_time) "
                                          "values(?, ?, 0, ?, '2020-Jan-01 00:00:00')");
    insert.bindText(1, storedPath);
    insert.bindInt64(2, declaredSize >= 0 ? declaredSize : static_cast<std::int64_t>(content.size()));
    insert.bindInt64(3, appId);
    insert.step();
    const std::int64_t id = sqlite3_last_insert_rowid(writer.connection());
    std::uint32_t index = 0;
    for (std::size_t pos = 0; pos < content.size(); pos += chunk) {
        const std::size_t n = std::min(chunk, content.size() - pos);
        writer.insertFileBox(
            id, index++, ArchiveWriter::encodeChunk(reinterpret_cast<const std::uint8_t*>(content.data()) + pos, n));
    }
    return id;
}

// A new archive at path holding the given (stored path, content) files under one profile.
inline void writeArchive(const std::string& path, const std::string& profile,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    ArchiveWriter writer;
    if (!writer.create(path))
        throw std::runtime_error("cannot create " + path);
    writer.begin();
    const std::int64_t appId = writer.appId(profile);
    for (const auto& [storedPath, content] : files)
        addRawFile(writer, storedPath, appId, content);
    writer.commit();
}

// A regs row with the given value records as its boxes.
inline std::int64_t addRawReg(ArchiveWriter& writer, HKEY root, const std::string& keyPath, std::int64_t appId,
                              const std::vector<SharedBytes>& records) {
    const std::int64_t id = writer.insertRegRow(root, keyPath, appId);
    std::uint32_t index = 0;
    for (const SharedBytes& r : records)
        writer.insertRegBox(id, index++, r);
    return id;
}

inline SharedBytes stringValue(const std::string& name, const std::string& text) {
    std::vector<std::uint8_t> data = utf8ToUtf16LeBytes(text);
    data.push_back(0);
    data.push_back(0);
    return RegValueRecord(name, REG_SZ, data).bytes();
}

inline SharedBytes dwordValue(const std::string& name, std::uint32_t value) {
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return RegValueRecord(name, REG_DWORD, data, 4).bytes();
}

// Overwrites one stored blob, to damage an archive the way a bad disk would.
inline void replaceBox(sqlite3* db, std::int64_t parentId, int boxType, std::int64_t boxIndex,
                       const std::vector<std::uint8_t>& blob) {
    Statement update(db, "update boxes set box = ? where parent_id = ? and box_type = ? and box_index = ?");
    update.bindBlob(1, blob.data(), blob.size());
    update.bindInt64(2, parentId);
    update.bindInt64(3, boxType);
    update.bindInt64(4, boxIndex);
    update.step();
}

} // namespace sb::test
