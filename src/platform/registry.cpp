// The registry calls over a folder of hive files: handle table, root mapping, reloading of hives changed by
// other processes, and the locked, atomic write of every change. One process-wide mutex makes every call
// thread-safe; flock() on the hive's folder orders changes between processes.
#include "platform/registry.h"
#include "platform/registry_batch.h"

#include "common/env_path.h"
#include "common/fd_io.h"
#include "common/text.h"
#include "platform/hive.h"
#include "platform/wine_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sb {

namespace {

namespace fs = std::filesystem;

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    std::int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const FileIdentity&) const = default;

    static FileIdentity of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
    }
};

// One hive file and its parsed content.
struct HiveFile {
    std::string folder;
    std::string name; // "system.reg"
    std::string path;
    std::string relativeTo;
    hive::Hive hive;
    bool loaded = false;
    bool exists = false;
    FileIdentity identity;
    LSTATUS refuse = ERROR_SUCCESS; // why changes are refused (damaged or unreadable file)
    std::string refuseReason;
    std::string text; // the file's bytes the content above was read from or written as
};

// Where an open key lives: a hive and the path inside it. A key of HKEY_USERS itself has no hive.
struct Location {
    HiveFile* file = nullptr;
    // HKEY_CURRENT_USER is split by key between two user hives (see registry.h): the Wine prefix's and
    // Stowbox's own. Both are set only for keys below HKEY_CURRENT_USER, and are the same hive when the prefix
    // is Stowbox's own folder.
    HiveFile* prefixUser = nullptr;
    HiveFile* ownUser = nullptr;
    std::vector<std::u16string> path;
    std::size_t rootDepth = 0; // the first rootDepth components are the root key itself
    HKEY root = HKEY_NULL;
    std::string display; // "HKEY_CURRENT_USER\Software\X"
    std::string folder;  // the Wine prefix the key was opened in
    bool usersRoot = false;
};

std::recursive_mutex g_mutex;
std::map<std::string, std::unique_ptr<HiveFile>> g_hives; // by file path
std::unordered_map<HKEY, Location> g_handles;
HKEY g_nextHandle = 0x1000;
std::string g_problem;

const char* rootName(HKEY root) {
    switch (root) {
    case HKEY_CLASSES_ROOT:
        return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER:
        return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
        return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS:
        return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG:
        return "HKEY_CURRENT_CONFIG";
    default:
        return nullptr;
    }
}

// An absolute, normalised folder path; a leading "~/" is the home folder.
std::string normalFolder(std::string folder) {
    if (folder == "~" || folder.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        folder = std::string(home ? home : "") + folder.substr(1);
    }
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    if (ec)
        p = folder;
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string resolveFolder() {
    if (const char* env = std::getenv("STOWBOX_REGISTRY"); env && *env)
        return normalFolder(env);
    // The per-user data folder, as the XDG base directory rules define it.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return normalFolder(std::string(data) + "/stowbox/registry");
    const char* home = std::getenv("HOME");
    return normalFolder(std::string(home ? home : "") + "/.local/share/stowbox/registry");
}

HiveFile& hiveFile(const std::string& folder, const char* name, const char* relativeTo) {
    const std::string path = folder + "/" + name;
    auto& slot = g_hives[path];
    if (!slot) {
        slot = std::make_unique<HiveFile>();
        slot->folder = folder;
        slot->name = name;
        slot->path = path;
        slot->relativeTo = relativeTo;
    }
    return *slot;
}

HiveFile& systemHive(const std::string& folder) {
    return hiveFile(folder, "system.reg", "REGISTRY\\\\Machine");
}
HiveFile& userHive(const std::string& folder) {
    return hiveFile(folder, "user.reg", "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000");
}
HiveFile& defaultUserHive(const std::string& folder) {
    return hiveFile(folder, "userdef.reg", "REGISTRY\\\\User\\\\.Default");
}

void setProblem(std::string text) {
    g_problem = std::move(text);
}

void resetToEmpty(HiveFile& f) {
    f.hive = hive::Hive();
    f.hive.setPreamble(hive::standardPreamble(f.relativeTo));
    f.refuse = ERROR_SUCCESS;
    f.refuseReason.clear();
    f.text.clear();
}

// Reads a whole file through fd; false on a read error.
bool readWhole(int fd, std::size_t sizeHint, std::string& text) {
    text.clear();
    text.reserve(sizeHint);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Brings the parsed content up to date with the file on disk. A file that looks the same (identity, size, time)
// is taken as unchanged, except when compareContent is set: a change then compares the bytes too, because a
// change made on a stale copy would undo another process's change, and file times are too coarse to tell
// changes apart that follow each other closely.
void refresh(HiveFile& f, bool compareContent = false) {
    struct stat st {};
    if (::stat(f.path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            if (!f.loaded || f.exists) {
                resetToEmpty(f);
                f.loaded = true;
                f.exists = false;
                f.identity = {};
            }
            return;
        }
    } else if (f.loaded && f.exists && f.identity == FileIdentity::of(st) && !compareContent) {
        return;
    }

    UniqueFd fd(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        resetToEmpty(f);
        f.loaded = true;
        f.exists = true;
        f.identity = {};
        f.refuse = ERROR_ACCESS_DENIED;
        f.refuseReason = f.path + " cannot be read (" + std::strerror(err) + "), so it is not changed";
        setProblem(f.refuseReason);
        return;
    }
    struct stat fst {};
    std::string text;
    const bool readOk = ::fstat(fd.get(), &fst) == 0 && S_ISREG(fst.st_mode) &&
                        readWhole(fd.get(), static_cast<std::size_t>(fst.st_size), text);
    fd.reset();
    if (readOk && f.loaded && f.exists && f.identity == FileIdentity::of(fst) && text == f.text)
        return;

    resetToEmpty(f);
    f.loaded = true;
    f.exists = true;
    f.identity = FileIdentity::of(fst);
    if (!readOk) {
        f.refuse = ERROR_ACCESS_DENIED;
        f.refuseReason = f.path + " cannot be read, so it is not changed";
        setProblem(f.refuseReason);
        return;
    }
    const hive::ParseResult result = f.hive.parse(text);
    f.text = std::move(text);
    if (f.hive.preamble().empty())
        f.hive.setPreamble(hive::standardPreamble(f.relativeTo)); // an empty file gets the header of a new one
    if (!result.ok) {
        f.refuse = ERROR_BADDB;
        f.refuseReason = f.path + " is damaged at line " + std::to_string(result.badLine) + ": " + result.reason +
                         ". It was read up to there and is not changed, so nothing in it is lost; repair or "
                         "remove the file.";
        setProblem(f.refuseReason);
    }
}

LSTATUS writeFailure(int err, const std::string& what) {
    setProblem(what + " (" + std::strerror(err) + ")");
    return ERROR_ACCESS_DENIED;
}

// Holds the inter-process lock of one hive's folder for the length of a change: flock() on the folder itself,
// which no change replaces (the hive file is), so the lock leaves no file of its own in a Wine prefix.
class ChangeLock {
public:
    LSTATUS acquire(HiveFile& f) {
        if (wineServerRunning(f.folder)) {
            setProblem(wineRunningText(f.folder));
            return ERROR_ACCESS_DENIED;
        }
        std::error_code ec;
        fs::create_directories(f.folder, ec);
        if (ec) {
            setProblem("The registry folder " + f.folder + " cannot be created (" + ec.message() + ")");
            return ERROR_ACCESS_DENIED;
        }
        m_fd.reset(::open(f.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_fd)
            return writeFailure(errno, "The registry folder " + f.folder + " cannot be written");
        while (::flock(m_fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return writeFailure(errno, "The registry folder " + f.folder + " cannot be locked");
        }
        refresh(f, true);
        if (f.refuse != ERROR_SUCCESS) {
            setProblem(f.refuseReason);
            return f.refuse;
        }
        if (::faccessat(AT_FDCWD, f.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return writeFailure(errno, "The registry folder " + f.folder + " cannot be written");
        if (f.exists && ::faccessat(AT_FDCWD, f.path.c_str(), W_OK, AT_EACCESS) != 0)
            return writeFailure(errno, "The registry file " + f.path + " cannot be written");
        return ERROR_SUCCESS;
    }

private:
    UniqueFd m_fd; // closing drops the flock
};

// Writes the hive whole beside the file and renames it over; on any failure the file is untouched and the
// in-memory copy is dropped so the next call reads the file again.
LSTATUS commit(HiveFile& f) {
    std::string text = f.hive.format();
    std::string temp = f.folder + "/." + f.name + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        f.loaded = false;
        return writeFailure(errno, "The registry folder " + f.folder + " cannot be written");
    }
    struct stat old {};
    const bool hadOld = ::stat(f.path.c_str(), &old) == 0;
    bool ok = writeAll(fd.get(), text);
    int err = errno;
    if (ok) {
        ::fchmod(fd.get(), hadOld ? (old.st_mode & 07777) : 0644);
        if (hadOld && ::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0))
            (void)!::fchown(fd.get(), old.st_uid, old.st_gid); // root keeps a user's file owned by the user
        ok = ::fsync(fd.get()) == 0;
        err = errno;
    }
    fd.reset();
    if (ok) {
        ok = ::rename(temp.c_str(), f.path.c_str()) == 0;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        f.loaded = false;
        return writeFailure(err, "The registry file " + f.path + " cannot be written");
    }
    syncFolder(f.folder);
    // Versions before the folder lock kept a lock file beside each hive; a folder they changed loses it here.
    ::unlink((f.path + ".lock").c_str());
    struct stat st {};
    if (::stat(f.path.c_str(), &st) == 0) {
        f.identity = FileIdentity::of(st);
        f.exists = true;
        f.text = std::move(text);
    } else {
        f.loaded = false;
    }
    return ERROR_SUCCESS;
}

std::vector<std::u16string> splitPath(const std::string& path) {
    std::vector<std::u16string> parts;
    for (const std::string& name : regPathNames(path))
        parts.push_back(utf8ToUtf16(name));
    return parts;
}

const std::u16string kSoftware = u"SOFTWARE";

// True for HKEY_CURRENT_USER\Software\Stowbox and ...\Software\Cofferview and every key below them (path
// relative to HKEY_CURRENT_USER): the keys that always live in Stowbox's own folder.
bool isOwnPath(const std::vector<std::u16string>& path) {
    if (path.size() < 2 || hive::foldName(path[0]) != kSoftware)
        return false;
    const std::u16string second = hive::foldName(path[1]);
    return second == u"STOWBOX" || second == u"COFFERVIEW";
}

// True for HKEY_CURRENT_USER itself and its Software key, whose subkeys come from both user hives.
bool isOwnAncestor(const std::vector<std::u16string>& path) {
    return path.empty() || (path.size() == 1 && hive::foldName(path[0]) == kSoftware);
}

// The value of the WinePrefix setting, read straight from the own hive (the registry calls would route back
// here).
std::string winePrefixSetting(const std::string& own) {
    HiveFile& f = userHive(own);
    refresh(f);
    const hive::Key* key = f.hive.find({u"Software", u"Stowbox", u"Stowbox", u"Settings"});
    if (!key)
        return {};
    const hive::Value* value = const_cast<hive::Key*>(key)->findValue(u"WinePrefix");
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ))
        return {};
    std::size_t units = 0;
    while (units * 2 + 1 < value->data.size() && (value->data[units * 2] != 0 || value->data[units * 2 + 1] != 0))
        ++units;
    return utf16LeBytesToUtf8(value->data.data(), units * 2);
}

// The Wine prefix whose registry profiles back up and restore: the WinePrefix setting, else $WINEPREFIX, else
// ~/.wine when it holds a user.reg, else Stowbox's own folder.
std::string resolvePrefix(const std::string& own) {
    if (std::string setting = winePrefixSetting(own); !setting.empty())
        return normalFolder(std::move(setting));
    if (const char* env = std::getenv("WINEPREFIX"); env && *env)
        return normalFolder(env);
    if (const char* home = std::getenv("HOME"); home && *home) {
        const std::string wine = std::string(home) + "/.wine";
        struct stat st {};
        if (::stat((wine + "/user.reg").c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return normalFolder(wine);
    }
    return own;
}

// The WinePrefix setting for file paths (common/env_path.h), so a prefix's files are stored and restored where
// its keys are. Empty when the setting is not set.
std::string configuredWinePrefix() {
    std::lock_guard guard(g_mutex);
    std::string setting = winePrefixSetting(resolveFolder());
    return setting.empty() ? setting : normalFolder(std::move(setting));
}

// Every program that reads the registry also folds and expands paths with its WinePrefix setting.
const bool g_prefixSourceInstalled = (setWinePrefixSource(&configuredWinePrefix), true);

// Points a location below HKEY_CURRENT_USER at the user hive that holds its key.
void route(Location& loc) {
    if (loc.ownUser)
        loc.file = isOwnPath(loc.path) ? loc.ownUser : loc.prefixUser;
}

// True when a location's subkeys come from both user hives.
bool isSplit(const Location& loc) {
    return loc.ownUser && loc.ownUser != loc.prefixUser && isOwnAncestor(loc.path);
}

bool rootLocation(HKEY root, Location* out) {
    const char* name = rootName(root);
    if (!name)
        return false;
    const std::string own = resolveFolder();
    const std::string folder = resolvePrefix(own);
    Location loc;
    loc.root = root;
    loc.display = name;
    loc.folder = folder;
    switch (root) {
    case HKEY_LOCAL_MACHINE:
        loc.file = &systemHive(folder);
        break;
    case HKEY_CLASSES_ROOT:
        loc.file = &systemHive(folder);
        loc.path = {u"Software", u"Classes"};
        break;
    case HKEY_CURRENT_CONFIG:
        loc.file = &systemHive(folder);
        loc.path = {u"System", u"CurrentControlSet", u"Hardware Profiles", u"Current"};
        break;
    case HKEY_CURRENT_USER:
        loc.prefixUser = &userHive(folder);
        loc.ownUser = &userHive(own);
        loc.file = loc.prefixUser;
        break;
    case HKEY_USERS:
        loc.usersRoot = true;
        break;
    }
    loc.rootDepth = loc.path.size();
    *out = std::move(loc);
    return true;
}

// The location of an open handle or a root constant.
bool locate(HKEY key, Location* out) {
    if (rootLocation(key, out))
        return true;
    auto it = g_handles.find(key);
    if (it == g_handles.end())
        return false;
    *out = it->second;
    return true;
}

// Appends a relative path. Below HKEY_USERS only ".Default" exists (userdef.reg).
LSTATUS descend(Location& loc, const std::string& path) {
    std::vector<std::u16string> parts = splitPath(path);
    if (parts.empty())
        return ERROR_SUCCESS;
    std::size_t first = 0;
    if (loc.usersRoot) {
        if (hive::foldName(parts[0]) != u".DEFAULT")
            return ERROR_FILE_NOT_FOUND;
        loc.usersRoot = false;
        loc.file = &defaultUserHive(loc.folder);
        loc.path.clear();
        loc.rootDepth = 0;
        loc.display += "\\.Default";
        first = 1;
    }
    for (std::size_t i = first; i < parts.size(); ++i) {
        loc.display += "\\" + utf16ToUtf8(parts[i]);
        loc.path.push_back(std::move(parts[i]));
    }
    route(loc);
    return ERROR_SUCCESS;
}

// The key a location names, or null when it does not exist. A root key always exists, even before its hive
// holds anything, and so does HKEY_CURRENT_USER\Software while its subkeys come from two hives; *virtualRoot
// tells that case apart.
hive::Key* findKey(const Location& loc, bool* virtualRoot) {
    *virtualRoot = false;
    refresh(*loc.file);
    hive::Key* key = loc.file->hive.find(loc.path);
    if (!key && (loc.path.size() <= loc.rootDepth || isSplit(loc)))
        *virtualRoot = true;
    return key;
}

// The subkey names of a key whose subkeys come from both user hives, in case-insensitive order: the prefix's,
// without its copy of Stowbox's own keys, and Stowbox's own.
std::vector<std::u16string> splitSubkeys(const Location& loc) {
    std::vector<std::pair<std::u16string, std::u16string>> names; // folded, as written
    const auto add = [&](const hive::Key* key, bool own) {
        if (!key)
            return;
        for (const auto& child : key->children) {
            std::vector<std::u16string> path = loc.path;
            path.push_back(child->name);
            // Below the root only Software leads to Stowbox's own keys.
            if (own ? (isOwnPath(path) || (path.size() == 1 && child->folded == kSoftware &&
                                           (child->findChild(u"Stowbox") || child->findChild(u"Cofferview"))))
                    : !isOwnPath(path))
                names.emplace_back(child->folded, child->name);
        }
    };
    refresh(*loc.prefixUser);
    refresh(*loc.ownUser);
    add(loc.prefixUser->hive.find(loc.path), false);
    add(loc.ownUser->hive.find(loc.path), true);
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::u16string> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (i == 0 || names[i].first != names[i - 1].first)
            out.push_back(std::move(names[i].second));
    return out;
}

bool keyExists(const Location& loc) {
    if (loc.usersRoot)
        return true;
    bool virtualRoot = false;
    return findKey(loc, &virtualRoot) || virtualRoot;
}

HKEY newHandle(Location loc) {
    do {
        g_nextHandle += 4;
        if (g_nextHandle >= 0x7FFFFFF0u)
            g_nextHandle = 0x1000;
    } while (g_handles.count(g_nextHandle));
    g_handles.emplace(g_nextHandle, std::move(loc));
    return g_nextHandle;
}

// Runs one change of a hive under its lock: fn changes the tree and returns whether anything changed (or an
// error code); the file is written only when something did.
template <typename Fn> LSTATUS change(HiveFile& f, Fn fn) {
    ChangeLock lock;
    LSTATUS status = lock.acquire(f);
    if (status != ERROR_SUCCESS)
        return status;
    bool changed = false;
    status = fn(changed);
    if (status != ERROR_SUCCESS || !changed) {
        if (changed)
            f.loaded = false;
        return status;
    }
    return commit(f);
}

} // namespace

LSTATUS regOpenKey(HKEY root, const std::string& path, HKEY* out) {
    if (!out)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(g_mutex);
    Location loc;
    if (!locate(root, &loc))
        return ERROR_INVALID_HANDLE;
    if (const LSTATUS status = descend(loc, path); status != ERROR_SUCCESS)
        return status;
    if (!keyExists(loc))
        return ERROR_FILE_NOT_FOUND;
    *out = newHandle(std::move(loc));
    return ERROR_SUCCESS;
}

LSTATUS regCreateKey(HKEY root, const std::string& path, HKEY* out) {
    if (!out)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(g_mutex);
    Location loc;
    if (!locate(root, &loc))
        return ERROR_INVALID_HANDLE;
    if (loc.usersRoot && !splitPath(path).empty() && hive::foldName(splitPath(path)[0]) != u".DEFAULT") {
        setProblem("Only HKEY_USERS\\.Default can hold keys here");
        return ERROR_ACCESS_DENIED;
    }
    // A key deleted under an open handle stays deleted: nothing is created below it.
    if (!keyExists(loc))
        return ERROR_FILE_NOT_FOUND;
    if (const LSTATUS status = descend(loc, path); status != ERROR_SUCCESS)
        return status;
    if (loc.path.size() > hive::kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER; // the file could not be read back
    if (!loc.usersRoot) {
        bool virtualRoot = false;
        if (!findKey(loc, &virtualRoot)) {
            const LSTATUS status = change(*loc.file, [&](bool& changed) {
                loc.file->hive.create(loc.path, &changed);
                return ERROR_SUCCESS;
            });
            if (status != ERROR_SUCCESS)
                return status;
        }
    }
    *out = newHandle(std::move(loc));
    return ERROR_SUCCESS;
}

LSTATUS regEnumKey(HKEY key, std::uint32_t index, std::string* name) {
    std::lock_guard guard(g_mutex);
    Location loc;
    if (!locate(key, &loc))
        return ERROR_INVALID_HANDLE;
    if (loc.usersRoot) {
        if (index != 0)
            return ERROR_NO_MORE_ITEMS;
        if (name)
            *name = ".Default";
        return ERROR_SUCCESS;
    }
    if (isSplit(loc)) {
        const std::vector<std::u16string> names = splitSubkeys(loc);
        if (index >= names.size())
            return ERROR_NO_MORE_ITEMS;
        if (name)
            *name = utf16ToUtf8(names[index]);
        return ERROR_SUCCESS;
    }
    bool virtualRoot = false;
    const hive::Key* k = findKey(loc, &virtualRoot);
    if (!k)
        return virtualRoot ? ERROR_NO_MORE_ITEMS : ERROR_FILE_NOT_FOUND;
    if (index >= k->children.size())
        return ERROR_NO_MORE_ITEMS;
    if (name)
        *name = utf16ToUtf8(k->children[index]->name);
    return ERROR_SUCCESS;
}

LSTATUS regEnumValue(HKEY key, std::uint32_t index, std::string* name, std::uint32_t* type,
                     std::vector<std::uint8_t>* data) {
    std::lock_guard guard(g_mutex);
    Location loc;
    if (!locate(key, &loc))
        return ERROR_INVALID_HANDLE;
    if (loc.usersRoot)
        return ERROR_NO_MORE_ITEMS;
    bool virtualRoot = false;
    const hive::Key* k = findKey(loc, &virtualRoot);
    if (!k)
        return virtualRoot ? ERROR_NO_MORE_ITEMS : ERROR_FILE_NOT_FOUND;
    if (index >= k->values.size())
        return ERROR_NO_MORE_ITEMS;
    const hive::Value& v = k->values[index];
    if (name)
        *name = utf16ToUtf8(v.name);
    if (type)
        *type = v.type;
    if (data)
        *data = v.data;
    return ERROR_SUCCESS;
}

LSTATUS regQueryValue(HKEY key, const std::string& name, std::uint32_t* type, std::vector<std::uint8_t>* data) {
    std::lock_guard guard(g_mutex);
    Location loc;
    if (!locate(key, &loc))
        return ERROR_INVALID_HANDLE;
    if (loc.usersRoot)
        return ERROR_FILE_NOT_FOUND;
    bool virtualRoot = false;
    hive::Key* k = findKey(loc, &virtualRoot);
    if (!k)
        return ERROR_FILE_NOT_FOUND;
    const hive::Value* v = k->findValue(utf8ToUtf16(name));
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = v->type;
    if (data)
        *data = v->data;
    return ERROR_SUCCESS;
}

LSTATUS regSetValues(HKEY key, const std::vector<RegValueEntry>& values) {
    std::lock_guard guard(g_mutex);
    Location loc;
    if (!locate(key, &loc))
        return ERROR_INVALID_HANDLE;
    if (loc.usersRoot) {
        setProblem("HKEY_USERS itself holds no values");
        return ERROR_ACCESS_DENIED;
    }
    return change(*loc.file, [&](bool& changed) {
        hive::Key* k = loc.file->hive.find(loc.path);
        if (!k) {
            if (loc.path.size() > loc.rootDepth && !isSplit(loc))
                return ERROR_FILE_NOT_FOUND;
            k = loc.file->hive.create(loc.path, nullptr);
        }
        for (const RegValueEntry& entry : values) {
            const std::u16string wideName = utf8ToUtf16(entry.name);
            if (hive::Value* v = k->findValue(wideName)) {
                if (v->type == entry.type && v->data == entry.data)
                    continue; // unchanged: nothing to write
                v->type = entry.type;
                v->data = entry.data;
            } else {
                hive::Value value;
                value.name = wideName;
                value.folded = hive::foldName(wideName);
                value.type = entry.type;
                value.data = entry.data;
                k->values.push_back(std::move(value));
            }
            changed = true;
        }
        if (changed)
            k->touch();
        return ERROR_SUCCESS;
    });
}

LSTATUS regSetValue(HKEY key, const std::string& name, std::uint32_t type, const std::uint8_t* data, std::size_t size) {
    if (!data && size != 0)
        return ERROR_INVALID_PARAMETER;
    return regSetValues(key, {RegValueEntry{name, type, std::vector<std::uint8_t>(data, data + size)}});
}

LSTATUS regDeleteValue(HKEY key, const std::string& name) {
    std::lock_guard guard(g_mutex);
    Location loc;
    if (!locate(key, &loc))
        return ERROR_INVALID_HANDLE;
    if (loc.usersRoot)
        return ERROR_FILE_NOT_FOUND;
    const std::u16string folded = hive::foldName(utf8ToUtf16(name));
    return change(*loc.file, [&](bool& changed) {
        hive::Key* k = loc.file->hive.find(loc.path);
        if (!k)
            return ERROR_FILE_NOT_FOUND;
        for (auto it = k->values.begin(); it != k->values.end(); ++it) {
            if (it->folded == folded) {
                k->values.erase(it);
                k->touch();
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS regDeleteTree(HKEY root, const std::string& path) {
    std::lock_guard guard(g_mutex);
    Location loc;
    if (!locate(root, &loc))
        return ERROR_INVALID_HANDLE;
    const bool wholeKey = !splitPath(path).empty();
    if (const LSTATUS status = descend(loc, path); status != ERROR_SUCCESS)
        return status;
    if (loc.usersRoot || (wholeKey && loc.path.size() <= loc.rootDepth)) {
        setProblem("A root key cannot be deleted");
        return ERROR_ACCESS_DENIED;
    }
    const auto erase = [&](HiveFile& file) {
        return change(file, [&](bool& changed) {
            hive::Key* k = file.hive.find(loc.path);
            if (!k)
                return loc.path.size() <= loc.rootDepth ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
            if (wholeKey) {
                k->parent->removeChild(k->name);
                changed = true;
                return ERROR_SUCCESS;
            }
            if (!k->children.empty() || !k->values.empty()) {
                k->children.clear();
                if (!k->values.empty()) {
                    k->values.clear();
                    k->touch();
                }
                changed = true;
            }
            return ERROR_SUCCESS;
        });
    };
    if (!isSplit(loc))
        return erase(*loc.file);
    // A key above Stowbox's own keys: what is below it goes from both hives.
    const LSTATUS prefixStatus = erase(*loc.prefixUser);
    const LSTATUS ownStatus = erase(*loc.ownUser);
    if (prefixStatus == ERROR_FILE_NOT_FOUND && ownStatus == ERROR_FILE_NOT_FOUND)
        return ERROR_FILE_NOT_FOUND;
    return prefixStatus == ERROR_FILE_NOT_FOUND ? ownStatus
           : ownStatus == ERROR_FILE_NOT_FOUND  ? prefixStatus
           : prefixStatus != ERROR_SUCCESS      ? prefixStatus
                                                : ownStatus;
}

LSTATUS regReplaceKey(HKEY root, const std::string& path, const std::vector<RegValueEntry>& values) {
    std::lock_guard guard(g_mutex);
    Location loc;
    if (!locate(root, &loc))
        return ERROR_INVALID_HANDLE;
    if (const LSTATUS status = descend(loc, path); status != ERROR_SUCCESS)
        return status;
    if (loc.usersRoot) {
        setProblem("HKEY_USERS itself holds no values");
        return ERROR_ACCESS_DENIED;
    }
    if (loc.path.size() > hive::kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    if (isSplit(loc)) {
        // The key keeps no subkeys, so Stowbox's own keys below it go too.
        const LSTATUS status = change(*loc.ownUser, [&](bool& changed) {
            if (hive::Key* k = loc.ownUser->hive.find(loc.path); k && !k->children.empty()) {
                k->children.clear();
                changed = true;
            }
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS)
            return status;
    }
    return change(*loc.file, [&](bool& changed) {
        hive::Key* k = loc.file->hive.create(loc.path, nullptr);
        k->children.clear();
        k->values.clear();
        for (const auto& entry : values) {
            hive::Value value;
            value.name = utf8ToUtf16(entry.name);
            value.folded = hive::foldName(value.name);
            value.type = entry.type;
            value.data = entry.data;
            if (hive::Value* same = k->findValue(value.name))
                *same = std::move(value);
            else
                k->values.push_back(std::move(value));
        }
        k->touch();
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS regCloseKey(HKEY key) {
    std::lock_guard guard(g_mutex);
    if (rootName(key))
        return ERROR_SUCCESS;
    return g_handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::string regKeyName(HKEY key) {
    std::lock_guard guard(g_mutex);
    Location loc;
    return locate(key, &loc) ? loc.display : std::string();
}

std::string registryProblem() {
    std::lock_guard guard(g_mutex);
    return g_problem;
}

std::string wineRunningProblem() {
    const std::string prefix = winePrefixFolder();
    return wineServerRunning(prefix) ? wineRunningText(prefix) : std::string();
}

std::string registryFolder() {
    return resolveFolder();
}

std::vector<std::string> regPathNames(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool isOwnKey(HKEY root, const std::string& path) {
    return root == HKEY_CURRENT_USER && isOwnPath(splitPath(path));
}

std::string winePrefixFolder() {
    std::lock_guard guard(g_mutex);
    return resolvePrefix(resolveFolder());
}

LSTATUS regSetString(HKEY key, const std::string& name, const std::string& text, std::uint32_t type) {
    std::vector<std::uint8_t> data = utf8ToUtf16LeBytes(text);
    data.push_back(0);
    data.push_back(0);
    return regSetValue(key, name, type, data.data(), data.size());
}

LSTATUS regSetDword(HKEY key, const std::string& name, std::uint32_t value) {
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return regSetValue(key, name, REG_DWORD, data, sizeof data);
}

LSTATUS regGetString(HKEY key, const std::string& name, std::string* text) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    const LSTATUS status = regQueryValue(key, name, &type, &data);
    if (status != ERROR_SUCCESS)
        return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_FILE_NOT_FOUND;
    std::size_t units = 0;
    while (units * 2 + 1 < data.size() && (data[units * 2] != 0 || data[units * 2 + 1] != 0))
        ++units;
    if (text)
        *text = utf16LeBytesToUtf8(data.data(), units * 2);
    return ERROR_SUCCESS;
}

LSTATUS regGetDword(HKEY key, const std::string& name, std::uint32_t* value) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    const LSTATUS status = regQueryValue(key, name, &type, &data);
    if (status != ERROR_SUCCESS)
        return status;
    if ((type != REG_DWORD && type != REG_BINARY) || data.size() != 4)
        return ERROR_FILE_NOT_FOUND;
    if (value)
        *value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return ERROR_SUCCESS;
}

} // namespace sb
