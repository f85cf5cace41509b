// A file system mounted for one test (proc or sysfs at a folder of the test's own, as a container's root holds
// them), or one file laid over another with a bind mount, detached again when the test ends. Needs root; ready()
// is false where mounting is not allowed.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <utility>

namespace sb::test {

class ScopedMount {
public:
    ScopedMount(const std::string& type, const std::filesystem::path& at)
        : m_at(at) {
        std::error_code ec;
        std::filesystem::create_directories(at, ec);
        m_ready = ::mount(type.c_str(), at.c_str(), type.c_str(), MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    }
    // Lays the file from over the file at (made empty when missing).
    static ScopedMount bindFile(const std::filesystem::path& from, const std::filesystem::path& at) {
        return ScopedMount(from, at, true);
    }
    ScopedMount(ScopedMount&& other) noexcept
        : m_at(other.m_at)
        , m_ready(std::exchange(other.m_ready, false)) {}
    ~ScopedMount() {
        if (m_ready)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    bool ready() const { return m_ready; }

private:
    ScopedMount(const std::filesystem::path& from, const std::filesystem::path& at, bool)
        : m_at(at) {
        std::error_code ec;
        std::filesystem::create_directories(at.parent_path(), ec);
        std::ofstream(at, std::ios::app).close();
        m_ready = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }

    std::filesystem::path m_at;
    bool m_ready = false;
};

} // namespace sb::test
