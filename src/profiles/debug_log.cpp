// The debug log (see debug_log.h). One mutex serialises writers so lines from the count scan and the user
// interface thread never interleave.
#include "profiles/debug_log.h"

#include "common/time_text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace sb {

namespace {

// Each line gets a local-time prefix and is then written under one lock: to the installed sink if
// there is one, else to standard error or to the file debugLogPath names. That file moves to a
// ".old" copy once it grows past kMaxLogBytes. setDebugLogSink takes the same lock, so a sink is
// never swapped partway through a line.
constexpr std::uintmax_t kMaxLogBytes = 1024 * 1024;

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

DebugLogSink& currentSink() {
    static DebugLogSink sink;
    return sink;
}

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

} // namespace

std::string debugLogPath() {
    // An explicit variable wins over the XDG default; with neither XDG_STATE_HOME nor HOME set,
    // the log goes under /tmp/.local/state.
    const std::string chosen = envText("STOWBOX_DEBUG_LOG");
    if (chosen == "stderr")
        return {};
    if (!chosen.empty())
        return chosen;
    std::string state = envText("XDG_STATE_HOME");
    if (state.empty()) {
        std::string home = envText("HOME");
        if (home.empty())
            home = "/tmp";
        state = home + "/.local/state";
    }
    return state + "/stowbox/debug.log";
}

void debugLog(std::string_view line) {
    std::string text;
    try {
        // If formatting the time throws, the line is still written, with a placeholder.
        text = localTimeText(nowSeconds());
    } catch (...) {
        text = "(no time)";
    }
    text += ' ';
    text += line;

    std::lock_guard lock(logMutex());
    // An empty std::function tests false, so an empty sink falls through to the file.
    if (currentSink()) {
        currentSink()(text);
        return;
    }
    const std::string path = debugLogPath();
    if (path.empty()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    std::error_code ec;
    const std::filesystem::path file(path);
    std::filesystem::create_directories(file.parent_path(), ec);
    // A missing file sets ec, so no rename is tried; if the rename fails, the line is still
    // appended to the oversized file.
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxLogBytes)
        std::filesystem::rename(file, path + ".old", ec);
    if (std::FILE* out = std::fopen(path.c_str(), "a")) {
        std::fprintf(out, "%s\n", text.c_str());
        std::fclose(out);
    }
}

DebugLogSink setDebugLogSink(DebugLogSink sink) {
    std::lock_guard lock(logMutex());
    DebugLogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace sb
