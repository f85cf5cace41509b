// A small tmpfs mounted for a test's lifetime, to run out of space or inodes for real, or to turn read-only.
// Mounting needs root; a test skips itself when mounted() is false.
#pragma once

#include <filesystem>
#include <string>
#include <sys/mount.h>

namespace sb::test {

class SmallDisk {
public:
    // options as mount(8) takes them for tmpfs: "size=3m", "size=64k,nr_inodes=8".
    SmallDisk(const std::filesystem::path& where, const std::string& options)
        : m_where(where) {
        std::filesystem::create_directories(where);
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_where.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // Nothing on it can be changed from now on, not even by root.
    bool makeReadOnly() { return ::mount(nullptr, m_where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::filesystem::path m_where;
    bool m_mounted = false;
};

} // namespace sb::test
