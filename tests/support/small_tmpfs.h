// A real small file system for tests of a full disk: a tmpfs of the given size mounted on a folder for the life
// of the object. Mounting needs root; mounted() says whether it worked, so a test can skip without it.
#pragma once

#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace sb::test {

class SmallTmpfs {
public:
    SmallTmpfs(const std::filesystem::path& at, const std::string& size)
        : m_at(at) {
        std::filesystem::create_directories(at);
        m_mounted = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return m_mounted; }

private:
    std::filesystem::path m_at;
    bool m_mounted = false;
};

} // namespace sb::test
