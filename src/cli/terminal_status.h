// A live status line on a terminal under the lines a command prints: the status is redrawn in place on stderr
// ("\r", erase to the end of the line) and taken away before any other line is printed, so the log stays clean.
// Commands print from a worker thread and the main thread alike, hence the lock; without a terminal the status
// is not shown at all.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace sb::cli {

class TerminalStatus {
public:
    explicit TerminalStatus(bool live)
        : m_live(live) {}

    // Replaces the status line.
    void show(const std::string& text);
    // Takes the status line away and prints text and a newline on out.
    void print(std::FILE* out, const std::string& text);
    // Takes the status line away.
    void clear();

private:
    void clearLocked();

    std::mutex m_mutex;
    bool m_live;
    bool m_shown = false;
};

} // namespace sb::cli
