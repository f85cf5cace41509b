// Root reads every file whatever its mode; a test that needs a file its process cannot read takes the power to
// override file modes away from its own thread for a while. Threads the thread starts meanwhile inherit the
// limit. ready() is false where that cannot be done (then the test skips itself).
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sb::test {

class ScopedNoModeOverride {
public:
    ScopedNoModeOverride() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct limited[2] = {m_saved[0], m_saved[1]};
        limited[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_ready = ::syscall(SYS_capset, &m_header, limited) == 0;
    }
    ~ScopedNoModeOverride() {
        if (m_ready)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    ScopedNoModeOverride(const ScopedNoModeOverride&) = delete;
    ScopedNoModeOverride& operator=(const ScopedNoModeOverride&) = delete;

    bool ready() const { return m_ready; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_ready = false;
};

} // namespace sb::test
