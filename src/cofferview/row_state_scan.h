// The list's On restore column: what a restore of each row would do to what is on disk and in the registry now
// (create, replace or keep), in the words of the command-line preview. Found out on a worker thread with its own
// connection to the archive, so a big archive never freezes the window; results arrive in batches, in row order.
#pragma once

#include "archive/archive_records.h"
#include "restore/browse_model.h"
#include "restore/restore_options.h"
#include "restore/restore_preview.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sb::cofferview {

using RowStates = std::vector<std::pair<int, RestoreState>>;

class RowStateScan {
public:
    // Called on the worker thread with each batch; a row whose target a restore refuses is left out.
    using Sink = std::function<void(RowStates)>;

    // Looks at rows in place, without a copy made on the window's thread first: they must stay where they are
    // (no row added, removed or replaced) until the scan has been destroyed. Their check boxes may change.
    RowStateScan(std::string archivePath, const std::vector<BrowseRow>& rows, RestoreOptions options, Sink sink);
    // Stops at the next row (or the next chunk of a large file being compared) and waits for the worker.
    ~RowStateScan();
    RowStateScan(const RowStateScan&) = delete;
    RowStateScan& operator=(const RowStateScan&) = delete;

private:
    std::jthread m_thread;
};

} // namespace sb::cofferview
