// The kernel's virtual file systems (see virtual_file_system.h).
#include "platform/virtual_file_system.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace fs = std::filesystem;

namespace sb {

// Matching whole elements keeps "/procfoo" out while "/proc/1" and "/a/../proc" match. A relative
// path never matches, because its first element is not "/".
const char* systemFolderOf(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    for (const char* folder : {"/proc", "/sys", "/dev"}) {
        auto p = normal.begin();
        bool inside = true;
        // The folder's own elements ("/" then "proc") must equal the first elements of the path,
        // one by one.
        for (const fs::path& element : fs::path(folder)) {
            if (p == normal.end() || *p != element) {
                inside = false;
                break;
            }
            ++p;
        }
        if (inside)
            return folder;
    }
    return nullptr;
}

bool isVirtualFileSystemType(long type) {
    return type == PROC_SUPER_MAGIC || type == SYSFS_MAGIC;
}

// The checks run from cheapest to costliest: the path's own name, then the name with its links
// resolved, then statfs. /dev is caught only by name, because the type test knows only proc and
// sysfs.
bool liesInVirtualFileSystem(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // A path that cannot be made absolute counts as not virtual.
    if (ec)
        return false;
    if (systemFolderOf(absolute))
        return true;
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    // A failure of weakly_canonical is not final: the statfs test still runs.
    if (!ec && systemFolderOf(resolved))
        return true;
    struct statfs info {};
    // statfs follows links and fails for a path that does not exist, and that failure reads as not
    // virtual.
    return ::statfs(absolute.c_str(), &info) == 0 && isVirtualFileSystemType(static_cast<long>(info.f_type));
}

bool VirtualDeviceCheck::known(dev_t dev, bool* isVirtual) const {
    if (m_real.count(dev) != 0) {
        *isVirtual = false;
        return true;
    }
    if (m_virtual.count(dev) != 0) {
        *isVirtual = true;
        return true;
    }
    return false;
}

void VirtualDeviceCheck::remember(dev_t dev, bool isVirtual) {
    (isVirtual ? m_virtual : m_real).insert(dev);
}

bool VirtualDeviceCheck::isVirtual(dev_t dev, int fd) {
    bool result = false;
    if (known(dev, &result))
        return result;
    struct statfs info {};
    // A failed fstatfs counts as not virtual and is cached that way, so later objects on the same
    // device skip the test.
    result = ::fstatfs(fd, &info) == 0 && isVirtualFileSystemType(static_cast<long>(info.f_type));
    remember(dev, result);
    return result;
}

bool VirtualDeviceCheck::isVirtual(dev_t dev, const std::string& path) {
    bool result = false;
    if (known(dev, &result))
        return result;
    struct statfs info {};
    result = ::statfs(path.c_str(), &info) == 0 && isVirtualFileSystemType(static_cast<long>(info.f_type));
    remember(dev, result);
    return result;
}

} // namespace sb
