// The live status line of stowbox-cli's long commands (see terminal_status.h).
#include "cli/terminal_status.h"

namespace sb::cli {

void TerminalStatus::show(const std::string& text) {
    if (!m_live)
        return;
    std::lock_guard lock(m_mutex);
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    m_shown = true;
}

void TerminalStatus::print(std::FILE* out, const std::string& text) {
    std::lock_guard lock(m_mutex);
    clearLocked();
    // Written with its length, so nothing in text can end it early.
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void TerminalStatus::clear() {
    std::lock_guard lock(m_mutex);
    clearLocked();
}

void TerminalStatus::clearLocked() {
    if (m_shown) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_shown = false;
    }
}

} // namespace sb::cli
