/*
 * Loads and saves RunState as key=value lines through one table of keys and member pointers, so
 * both directions share the same keys and order.
 */
#include "scheduler_service/run_state.h"

#include "scheduler_service/persistence.h"

#include <fstream>
#include <sstream>

namespace sb {

namespace {

struct Field {
    const char* key;
    std::string RunState::*member;
};

constexpr Field kFields[] = {
    {"last_start", &RunState::lastStart}, {"last_archive", &RunState::lastArchive},
    {"last_log", &RunState::lastLog},     {"last_result", &RunState::lastResult},
    {"last_size", &RunState::lastSize},   {"last_copy", &RunState::lastCopy},
    {"next_run", &RunState::nextRun},
};

// A value stays on its line: line breaks in it (a path may hold one) become spaces.
std::string oneLineValue(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return text;
}

} // namespace

std::optional<RunState> loadRunState(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    RunState state;
    std::string line;
    // A line without '=' is skipped; the value is everything after the first '=', so it may itself
    // hold '='. A repeated key keeps its last value.
    while (std::getline(in, line)) {
        // Removes the CR of the CR LF endings that saveRunState writes.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        for (const Field& f : kFields) {
            if (key == f.key)
                state.*f.member = line.substr(eq + 1);
        }
    }
    // A file that opens but holds no known key gives an all-empty state, not nothing.
    return state;
}

void saveRunState(const std::string& path, const RunState& state) {
    std::string text;
    for (const Field& f : kFields)
        text += std::string(f.key) + "=" + oneLineValue(state.*f.member) + "\r\n";
    writeFileAtomically(path, text);
}

std::string runStatePath() {
    return settings_file_path(kRunStateFile);
}

} // namespace sb
