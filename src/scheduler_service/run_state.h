// What the service knows about its runs beyond the settings: when the last run started, its archive, log and
// result, and when the next run falls due. Kept in "scheduler_state.dat" beside the settings (key=value lines,
// written whole and renamed over the old file), so that stowbox-cli scheduler show can tell without a change to
// the protocol.
#pragma once

#include <optional>
#include <string>

namespace sb {

inline constexpr const char* kRunStateFile = "scheduler_state.dat";

struct RunState {
    std::string lastStart; // local time, "YYYY-MM-DD HH:MM:SS"; empty before the first run
    std::string lastArchive;
    std::string lastLog;
    std::string lastResult; // "done", "done, N items failed", "failed: ...", "stopped: ..."
    std::string lastSize;   // bytes of the last archive, in decimal; empty when none was committed
    std::string lastCopy;   // where its off-site copy went, or "failed: ..."; empty when none was made
    std::string nextRun;    // local time, "YYYY-MM-DD HH:MM:SS"; empty when no run is scheduled

    bool operator==(const RunState&) const = default;
};

// The state at path; nothing when there is no such file. Unknown keys are skipped.
std::optional<RunState> loadRunState(const std::string& path);
// Throws std::runtime_error when the file cannot be written.
void saveRunState(const std::string& path, const RunState& state);

// The file the service of this user keeps (in its settings folder).
std::string runStatePath();

} // namespace sb
