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
    visitBoxes(kRegBox, regId, [&](const SharedBytes& record) {
        sink(record);
        return true;
    });
}

} // namespace sb
