// The service's event log: syslog, facility daemon, identity "Stowbox Scheduler". When the service is not
// started by systemd (no INVOCATION_ID), each entry is also written to standard error, so that a service run by
// hand shows what it does.
//
// What a peer sends, and how often it connects, is up to the peer: entries about peers are written through a
// LogRateLimit, and any text a peer chose goes through logText() first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <syslog.h>

namespace sb {

void serviceLog(int priority, const std::string& text);
// For failures that end the program: always on standard error too, whoever started it.
void serviceLogAndStderr(int priority, const std::string& text);

// A peer's text as a log entry shows it: every byte outside printable ASCII as \xHH, at most 200 bytes of it
// followed by "..." when it is longer.
std::string logText(std::string_view text);

// At most a given count of entries of one kind per minute. The first entry written after some were held back
// says how many.
class LogRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogRateLimit(int perMinute)
        : m_perMinute(perMinute) {}

    // Writes the entry through serviceLog unless this minute's count is used up.
    void log(int priority, const std::string& text, Clock::time_point now = Clock::now());
    // The entry as it would be written at now, or nothing when it is held back; counts it either way.
    std::optional<std::string> admit(const std::string& text, Clock::time_point now);

private:
    int m_perMinute;
    Clock::time_point m_windowStart{};
    bool m_started = false;
    int m_inWindow = 0;
    std::uint64_t m_heldBack = 0;
};

} // namespace sb
