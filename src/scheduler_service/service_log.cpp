/*
 * Writes the service's entries to syslog and, when INVOCATION_ID is unset, to standard error too,
 * and shapes what peers send or cause before it is logged. serviceLog and serviceLogAndStderr
 * share toSyslog, whose openlog runs once under a once_flag even if threads log at the same time.
 * logText escapes and shortens peer text. LogRateLimit::log asks admit, which keeps a one-minute
 * window per instance, and passes the entry it admits to serviceLog.
 */
#include "scheduler_service/service_log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sb {

namespace {

constexpr std::size_t kLogTextLimit = 200;

void toSyslog(int priority, const std::string& text) {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("Stowbox Scheduler", LOG_PID, LOG_DAEMON); });
    ::syslog(priority, "%s", text.c_str());
}

void toStderr(const std::string& text) {
    std::fprintf(stderr, "stowboxsch: %s\n", text.c_str());
}

} // namespace

void serviceLog(int priority, const std::string& text) {
    toSyslog(priority, text);
    if (std::getenv("INVOCATION_ID") == nullptr)
        toStderr(text);
}

void serviceLogAndStderr(int priority, const std::string& text) {
    toSyslog(priority, text);
    toStderr(text);
}

std::string logText(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == kLogTextLimit) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            // For example, byte 0x0A becomes \x0A: the high nibble 0 picks '0' and the low nibble
            // 10 picks 'A'.
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> LogRateLimit::admit(const std::string& text, Clock::time_point now) {
    // The window is fixed, not sliding: it opens at the first call and opens again at the first
    // call a minute or more after its start.
    if (!m_started || now - m_windowStart >= std::chrono::minutes(1)) {
        m_started = true;
        m_windowStart = now;
        m_inWindow = 0;
    }
    // With a limit of 20, calls 21 to 25 of one window raise m_heldBack to 5. The first call
    // admitted after them gets "(5 more like it…)" added, and the count goes back to zero.
    if (m_inWindow >= m_perMinute) {
        ++m_heldBack;
        return std::nullopt;
    }
    ++m_inWindow;
    if (m_heldBack == 0)
        return text;
    const std::string entry = text + " (" + std::to_string(m_heldBack) + " more like it before this were not logged)";
    m_heldBack = 0;
    return entry;
}

void LogRateLimit::log(int priority, const std::string& text, Clock::time_point now) {
    if (const auto entry = admit(text, now))
        serviceLog(priority, *entry);
}

} // namespace sb
