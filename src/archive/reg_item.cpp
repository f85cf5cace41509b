// Storing a registry key's values as value boxes, and handing them back in order.
#include "archive/archive_reader.h"
#include "archive/archive_writer.h"
#include "archive/reg_entry.h"

namespace sb {

void ArchiveWriter::addRegItem(HKEY root, const std::string& keyPath, std::int64_t appId) {
    requireRunTransaction();
    try {
        // The row goes in first, so a key that cannot be read still shows in the archive (without values).
        const std::int64_t regId = insertRegRow(root, keyPath, appId);
        RegKey key = openRegKeyForWrite(root, keyPath);
        RegValueIterator values(key.get());
        std::uint32_t boxIndex = 0;
        while (!values.atEnd()) {
            const RegValueRecord record = values.next();
            if (!record.empty())
                insertRegBox(regId, boxIndex++, record.bytes());
        }
        checkRegistry(key.close());
    } catch (...) {
        abortIfRunLost();
        throw;
    }
}

void ArchiveReader::readRegValues(std::int64_t regId, const RecordSink& sink) {
    Statement select(m_db.get(), "select box from boxes where parent_id = ? and box_type = ? order by box_index");
    select.bindInt64(1, regId);
    select.bindInt64(2, 1);
    while (select.step()) {
        const SharedBytes record(select.columnBlob(0), select.columnBytes(0));
        sink(record);
    }
}

} // namespace sb
