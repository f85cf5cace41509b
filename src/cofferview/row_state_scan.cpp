#include "cofferview/row_state_scan.h"

#include "restore/restore_engine.h"

#include <chrono>
#include <exception>

namespace sb::cofferview {

namespace {

// A batch goes out when it is this big or this old, so the column fills steadily whether each row takes a stat
// or the reading of a large file.
constexpr std::size_t kBatchRows = 512;
constexpr auto kBatchAge = std::chrono::milliseconds(150);

void scanRowStates(const std::string& archivePath, const std::vector<BrowseRow>& rows, const RestoreOptions& options,
                   const RowStateScan::Sink& sink, std::stop_token stop) {
    ArchiveReader archive;
    try {
        archive.open(archivePath);
    } catch (const std::exception&) {
        return; // the list itself says the archive cannot be read
    }
    VirtualFileSystemCheck listed;
    RowStates batch;
    auto sent = std::chrono::steady_clock::now();
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (stop.stop_requested())
            return;
        const BrowseRow& item = rows[index];
        const int row = static_cast<int>(index);
        try {
            if (item.file) {
                const auto target = restoreTargetPath(item.file->path_name, options, &listed);
                RestoreState state = RestoreState::Replace;
                try {
                    state = fileRestoreState(archive, *item.file, target, stop);
                } catch (const std::exception&) {
                    // Damaged stored content: the restore would try to write it and fail, so it is no Keep.
                }
                if (stop.stop_requested())
                    return;
                batch.emplace_back(row, state);
            } else if (item.reg && options.targetRoot.empty()) {
                batch.emplace_back(row, regRestoreState(archive, *item.reg));
            }
        } catch (const std::exception&) {
            // A refused target: the restore says why when it gets there.
        }
        const auto now = std::chrono::steady_clock::now();
        if (batch.size() >= kBatchRows || (!batch.empty() && now - sent >= kBatchAge)) {
            sink(std::move(batch));
            batch.clear();
            sent = now;
        }
    }
    if (!batch.empty() && !stop.stop_requested())
        sink(std::move(batch));
}

} // namespace

RowStateScan::RowStateScan(std::string archivePath, const std::vector<BrowseRow>& rows, RestoreOptions options,
                           Sink sink)
    : m_thread([path = std::move(archivePath), &rows, options = std::move(options),
                sink = std::move(sink)](std::stop_token stop) { scanRowStates(path, rows, options, sink, stop); }) {}

RowStateScan::~RowStateScan() {
    m_thread.request_stop();
}

} // namespace sb::cofferview
