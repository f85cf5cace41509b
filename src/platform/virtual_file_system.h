// Where the kernel shows itself as files: /proc, /sys and /dev, and proc or sysfs mounted anywhere else (a
// container's or a chroot's /proc). What lies there is a live view of the system, not anyone's data: files that
// never end, block or differ for every reader. Backups do not walk them and restores do not write there.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>

namespace sb {

// The system folder ("/proc", "/sys" or "/dev") that an absolute path lies in, compared element by element
// after "." and ".." are folded; nullptr when it lies in none.
const char* systemFolderOf(const std::filesystem::path& path);

// Whether a file system type as statfs reports it is proc or sysfs.
bool isVirtualFileSystemType(long type);

// Whether path lies in a virtual file system of the system: by its own elements, by the elements of what its
// links lead to, or by the type of the file system that holds it (for a path that exists).
bool liesInVirtualFileSystem(const std::string& path);

// The file-system-type test of many objects in a row, as a folder walk meets them: each device is looked at once.
class VirtualDeviceCheck {
public:
    // Whether the object open as fd, or found at path (links followed), on device dev lies in proc or sysfs.
    bool isVirtual(dev_t dev, int fd);
    bool isVirtual(dev_t dev, const std::string& path);

private:
    std::set<dev_t> m_real;
    std::set<dev_t> m_virtual;
    bool known(dev_t dev, bool* isVirtual) const;
    void remember(dev_t dev, bool isVirtual);
};

} // namespace sb
