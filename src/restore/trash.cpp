// Freedesktop trash: an info file is claimed first with O_EXCL (that makes the name unique between programs
// trashing at the same time), then the item is renamed into files/ under the same name.
#include "restore/trash.h"

#include "common/fd_io.h"

#include <cctype>
#include <functional>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sb {

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    return "/";
}

bool setError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// A trash folder with files/ and info/ that belongs to us, created with mode 0700 where missing.
bool prepareTrash(const fs::path& trash) {
    for (const fs::path& dir : {trash, trash / "files", trash / "info"}) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

// The mount point that holds path: the last ancestor on the same device.
fs::path topDirectory(const fs::path& path, dev_t device) {
    fs::path top = path;
    while (top.has_parent_path() && top.parent_path() != top) {
        struct stat st {};
        if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = top.parent_path();
    }
    return top;
}

// The trash of a mount other than the home trash's, or empty when none can be used there.
fs::path topDirectoryTrash(const fs::path& top) {
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = top / ".Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        if (prepareTrash(shared / uid))
            return shared / uid;
    }
    const fs::path own = top / (".Trash-" + uid);
    if (prepareTrash(own) && ::lstat(own.c_str(), &st) == 0 && st.st_uid == ::getuid())
        return own;
    return {};
}

std::string escapePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

} // namespace

fs::path homeTrashFolder() {
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/')
        data = xdg;
    else
        data = homeFolder() + "/.local/share";
    return fs::path(data) / "Trash";
}

namespace {

// Records path in trash under a free name (the info file claimed with O_EXCL makes the name unique between
// programs trashing at the same time), then lets place put the item at the chosen name.
bool recordAndPlace(const fs::path& path, const fs::path& trash, const std::string& recordedPath, std::string* error,
                    fs::path* placedAs, const std::function<bool(const fs::path&)>& place) {
    // The info file's name adds ".trashinfo" and perhaps a number: a name at the length limit is shortened (at a
    // character boundary); the info file keeps the full original path.
    std::string base = path.filename().string();
    if (base.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    const std::string info =
        "[Trash Info]\nPath=" + escapePath(recordedPath) + "\nDeletionDate=" + deletionDate() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const fs::path infoPath = trash / "info" / (name + ".trashinfo");
        const fs::path target = trash / "files" / name;
        UniqueFd fd = openPrivate(infoPath.string(), PrivateOpen::CreateNew);
        if (!fd) {
            if (errno == EEXIST)
                continue;
            return setError(error, "Cannot write the trash information for " + path.string());
        }
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0) {
            // A stale entry without its info file: leave it alone and take the next name.
            fd.reset();
            ::unlink(infoPath.c_str());
            continue;
        }
        const bool written = writeAll(fd.get(), info);
        const bool closed = fd.close();
        if (!written || !closed || !place(target)) {
            const std::string why = std::strerror(errno);
            ::unlink(infoPath.c_str());
            return setError(error, "Cannot move " + path.string() + " to the trash: " + why);
        }
        if (placedAs)
            *placedAs = target;
        return true;
    }
    return setError(error, "No free name in the trash for " + path.string());
}

} // namespace

bool moveToTrash(const fs::path& given, std::string* error, fs::path* trashedAs, int folder) {
    const fs::path path = fs::absolute(given).lexically_normal();
    // Given the folder opened, the item is taken by its name in it, wherever the path leads by now.
    const std::string name = path.filename().string();
    const bool inFolder = folder != AT_FDCWD;
    struct stat item {};
    if ((inFolder ? ::fstatat(folder, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) : ::lstat(path.c_str(), &item)) != 0)
        return setError(error, "Nothing to move to the trash at " + path.string());

    fs::path trash = homeTrashFolder();
    std::string recordedPath = path.string();
    std::error_code ec;
    fs::create_directories(trash.parent_path(), ec);
    struct stat trashStat {};
    const bool homeUsable =
        prepareTrash(trash) && ::stat(trash.c_str(), &trashStat) == 0 && trashStat.st_dev == item.st_dev;
    if (!homeUsable) {
        const fs::path top = topDirectory(path, item.st_dev);
        trash = topDirectoryTrash(top);
        if (trash.empty())
            return setError(error, "No trash can take " + path.string());
        recordedPath = path.lexically_relative(top).string();
    }
    return recordAndPlace(path, trash, recordedPath, error, trashedAs, [&](const fs::path& target) {
        return inFolder ? ::renameat(folder, name.c_str(), AT_FDCWD, target.c_str()) == 0
                        : ::rename(path.c_str(), target.c_str()) == 0;
    });
}

bool takeBackFromTrash(const fs::path& trashedAs, const fs::path& original, int folder) {
    const bool back = folder != AT_FDCWD
                          ? ::renameat(AT_FDCWD, trashedAs.c_str(), folder, original.filename().c_str()) == 0
                          : ::rename(trashedAs.c_str(), original.c_str()) == 0;
    if (!back)
        return false;
    const fs::path info =
        trashedAs.parent_path().parent_path() / "info" / (trashedAs.filename().string() + ".trashinfo");
    ::unlink(info.c_str());
    return true;
}

} // namespace sb
