// Incremental update of an existing archive, and storing a file all or nothing.
//
// Every file that is stored is wrapped in a savepoint of the run's transaction: a file whose storing fails or is
// stopped part-way is rolled back whole, so the archive never holds a row whose boxes do not make up its content,
// and a changed file that cannot be stored again keeps its previous version.
#include "archive/archive_writer.h"

#include "common/env_path.h"
#include "common/time_text.h"

#include <utility>

namespace sb {

namespace {

constexpr const char* kSavepoint = "SAVEPOINT stowbox_file";
constexpr const char* kRelease = "RELEASE stowbox_file";
constexpr const char* kRollback = "ROLLBACK TO stowbox_file";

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

void ArchiveWriter::prepareIncremental() {
    clearApps();
    clearRegs();
    m_existing.clear();
    m_existingByPath.clear();
    m_indexedCount = 0;
    loadExistingFiles();
}

ArchiveWriter::FileOutcome ArchiveWriter::addFileWhole(const std::string& path, std::int64_t appId) {
    return storeWhole(0, path, appId);
}

ArchiveWriter::FileOutcome ArchiveWriter::addFileIfChanged(const std::string& path, std::int64_t appId) {
    if (m_indexedCount != m_existing.size()) {
        m_existingByPath.clear();
        m_existingByPath.reserve(m_existing.size());
        for (const auto& record : m_existing)
            m_existingByPath.try_emplace(EnvPath(record->path_name).expanded, ExistingEntry{record});
        m_indexedCount = m_existing.size();
    }
    const std::string expanded = EnvPath(path).expanded;
    const auto found = m_existingByPath.find(expanded);
    if (found == m_existingByPath.end())
        return storeWhole(0, path, appId);
    ExistingEntry& entry = found->second;
    // Only the last-write time decides; unchanged files cost no reading of their content.
    if (utcTimeText(fileModificationSeconds(expanded)) == entry.record->mod_time)
        return FileOutcome::Unchanged;
    // A file met twice in one run is decided against the loaded list both times; its old row is deleted only
    // once, as its id may already belong to the copy stored the first time.
    const FileOutcome outcome = storeWhole(entry.replaced ? 0 : entry.record->id, path, appId);
    if (outcome == FileOutcome::Stored)
        entry.replaced = true;
    return outcome;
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

    execSql(m_db.get(), kSavepoint);
    try {
        if (replacedFileId != 0)
            deleteFile(replacedFileId);
        addFile(path, appId);
    } catch (...) {
        // The failure on its way to the caller is the one to report; a failing rollback must not replace it.
        try {
            execSql(m_db.get(), kRollback);
            execSql(m_db.get(), kRelease);
        } catch (...) {
        }
        throw;
    }
    if (stopped) {
        execSql(m_db.get(), kRollback);
        execSql(m_db.get(), kRelease);
        return FileOutcome::Stopped;
    }
    execSql(m_db.get(), kRelease);
    return FileOutcome::Stored;
}

} // namespace sb
