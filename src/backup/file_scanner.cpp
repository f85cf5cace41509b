// The folder walk, registry key expansion and size total.
#include "backup/file_scanner.h"

#include "backup/custom_items.h"
#include "common/env_path.h"
#include "common/temp_names.h"
#include "common/text.h"
#include "common/util.h"
#include "platform/virtual_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace sb {

namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool matchesPattern(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*" || pattern == "*")
        return true;
    return ::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

enum class EntryKind { Folder, File, Other };

struct Entry {
    std::string name;
    EntryKind kind;
};

EntryKind kindOfPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return EntryKind::Other; // dangling link or vanished meanwhile
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    return EntryKind::Other;
}

// What an entry of unknown type, or a link, is; a link that leads into a virtual file system of the system
// (~/.config/x/self -> /proc/self) counts as nothing to store.
EntryKind kindOfLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && liesInVirtualFileSystem(path))
        return EntryKind::Other;
    return kindOfPath(path);
}

// Walks one folder tree. Entries of a folder are read whole before any of them is handled, so the walk holds one
// open directory at a time however deep the tree is.
class FolderWalk {
public:
    FolderWalk(FileScanner& scanner, std::int64_t appId, const std::string& pattern)
        : m_scanner(scanner)
        , m_appId(appId)
        , m_pattern(pattern) {}

    void walk(const std::string& folder) {
        std::vector<Entry> entries;
        if (!readFolder(folder, entries))
            return;
        for (const Entry& entry : entries) {
            if (m_scanner.stop && m_scanner.stop())
                return;
            if (!matchesPattern(m_pattern, entry.name))
                continue;
            const std::string full = joinPath(folder, entry.name);
            EntryKind kind = entry.kind;
            if (kind == EntryKind::Other || m_scanner.isExcluded(full))
                continue;
            if (kind == EntryKind::Folder) {
                if (entry.name.front() != '.')
                    walk(full);
            } else if (!m_scanner.isSkipped(entry.name) && !isRestoreTemporaryName(entry.name)) {
                m_scanner.addFile(m_appId, full);
            }
        }
    }

private:
    // False when the folder cannot be listed or was entered before in this walk.
    bool readFolder(const std::string& folder, std::vector<Entry>& entries) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return false;
        struct stat st {};
        // A proc or sysfs mount below a backed-up folder (a container's root) is as endless as /proc itself.
        if (::fstat(::dirfd(dir), &st) != 0 || m_devices.isVirtual(st.st_dev, ::dirfd(dir)) ||
            !m_visited.emplace(st.st_dev, st.st_ino).second) {
            ::closedir(dir);
            return false;
        }
        while (const dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            if (name == "." || name == "..")
                continue;
            EntryKind kind;
            switch (d->d_type) {
            case DT_DIR:
                kind = EntryKind::Folder;
                break;
            case DT_REG:
                kind = EntryKind::File;
                break;
            case DT_LNK:
            case DT_UNKNOWN:
                kind = kindOfLink(joinPath(folder, name));
                break;
            default:
                kind = EntryKind::Other;
                break;
            }
            entries.push_back(Entry{std::move(name), kind});
        }
        ::closedir(dir);
        return true;
    }

    FileScanner& m_scanner;
    std::int64_t m_appId;
    const std::string& m_pattern;
    std::set<std::pair<dev_t, ino_t>> m_visited;
    VirtualDeviceCheck m_devices;
};

bool stopRequested(const StopTest& stop) {
    return stop && stop();
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void FileScanner::scanFolder(std::int64_t appId, const std::string& folder, const std::string& pattern) {
    FolderWalk(*this, appId, pattern).walk(folder);
}

void FileScanner::addFile(std::int64_t appId, const std::string& path) {
    if (found)
        found(appId, path);
    else
        items.add(appId, path);
}

bool FileScanner::isSkipped(const std::string& name) const {
    for (const std::string& skip : skip_names) {
        if (iequals(name, skip))
            return true;
    }
    return false;
}

namespace {

// Whether the path relative to an exclude's folder, or one of the folders it lies in, matches the pattern.
bool relativePathMatches(const std::string& pattern, const std::string& relative) {
    for (std::size_t end = relative.find('/'); end != std::string::npos; end = relative.find('/', end + 1)) {
        if (::fnmatch(pattern.c_str(), relative.substr(0, end).c_str(), FNM_PATHNAME) == 0)
            return true;
    }
    return ::fnmatch(pattern.c_str(), relative.c_str(), FNM_PATHNAME) == 0;
}

} // namespace

bool FileScanner::isExcluded(const std::string& path) const {
    for (const PathExclude& exclude : excludes) {
        if (exclude.folder.empty() || exclude.pattern.empty())
            continue;
        std::string_view folder = exclude.folder;
        while (!folder.empty() && folder.back() == '/')
            folder.remove_suffix(1);
        // Below the folder: the folder, a "/" and at least one more character.
        if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
            path[folder.size()] != '/')
            continue;
        if (relativePathMatches(exclude.pattern, path.substr(folder.size() + 1)))
            return true;
    }
    return false;
}

namespace {

// Appends every key below the open key at path, each followed by its own subtree. A subkey that cannot be opened
// is listed without what lies below it.
void appendDescendants(std::int64_t appId, HKEY root, const std::string& path, const RegKey& key,
                       std::vector<RegItem>& out) {
    std::string name;
    for (std::uint32_t index = 0; regEnumKey(key.get(), index, &name) == ERROR_SUCCESS; ++index) {
        const std::string child = joinRegPath(path, name);
        out.push_back(RegItem{appId, root, child});
        RegKey childKey;
        if (regOpenKey(root, child, childKey.put()) == ERROR_SUCCESS)
            appendDescendants(appId, root, child, childKey, out);
    }
}

} // namespace

void expandRegKey(std::int64_t appId, const RegKeyRef& entry, std::vector<RegItem>& out) {
    RegKey key;
    if (regOpenKey(entry.root, entry.path, key.put()) != ERROR_SUCCESS)
        return;
    // The named key holds values of its own (Notepad keeps all of its settings there), so it comes first.
    out.push_back(RegItem{appId, entry.root, entry.path});
    appendDescendants(appId, entry.root, entry.path, key, out);
}

void expandPath(FileScanner& scanner, std::int64_t appId, const std::string& path) {
    const char* refusal = nullptr;
    if (path.find('\0') != std::string::npos)
        refusal = kNulPathReason;
    else if (liesInVirtualFileSystem(path))
        refusal = kVirtualPathReason;
    if (refusal) {
        if (scanner.refused)
            scanner.refused(path, refusal);
        return;
    }
    if (!path_is_usable(path) || scanner.isExcluded(path))
        return;
    if (isFolder(path)) {
        scanner.scanFolder(appId, path, "*.*");
        return;
    }
    scanner.addFile(appId, path);
    // A database named on its own brings the files SQLite keeps beside it, as the walk of its folder would: the
    // run decides what they are needed for once it knows whether the file is a database.
    for (const char* suffix : {"-wal", "-journal"}) {
        const std::string companion = path + suffix;
        if (path_is_usable(companion) && !isFolder(companion) && !scanner.isExcluded(companion))
            scanner.addFile(appId, companion);
    }
}

std::vector<PathExclude> expandedExcludes(const Profile& profile) {
    std::vector<PathExclude> out;
    out.reserve(profile.excludes.size());
    for (const PathExclude& exclude : profile.excludes)
        out.push_back(PathExclude{EnvPath(exclude.folder).expanded, exclude.pattern});
    return out;
}

void expandProfile(const Profile& profile, std::int64_t appId, FileScanner& scanner, std::vector<RegItem>& regs,
                   const StopTest& stop) {
    // The scanner may serve several profiles in a row: these excludes are this profile's alone.
    std::vector<PathExclude> outer = std::exchange(scanner.excludes, expandedExcludes(profile));
    bool stopped = false;
    for (const std::string& path : profile.paths) {
        if ((stopped = stopRequested(stop)))
            break;
        expandPath(scanner, appId, EnvPath(path).expanded);
    }
    scanner.excludes = std::move(outer);
    if (stopped)
        return;
    for (const RegKeyRef& entry : profile.registry_keys) {
        if (stopRequested(stop))
            return;
        expandRegKey(appId, entry, regs);
    }
}

void expandCustomItems(const CustomItems& custom, std::int64_t appId, FileScanner& scanner,
                       std::vector<RegItem>& regs) {
    for (const RegKeyRef& entry : custom.regs)
        expandRegKey(appId, entry, regs);
    for (const std::string& path : custom.paths)
        expandPath(scanner, appId, path);
}

std::string fileSizeFailureLine(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '&')
            quoted.push_back('&');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return "Cannot retrieve file size, file=" + quoted;
}

namespace {

FileFacts factsOf(const struct stat& st) {
    return {true,
            S_ISREG(st.st_mode),
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

} // namespace

FileFacts statFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return factsOf(st);
}

FileFacts FolderStat::operator()(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
        return statFile(path);
    const std::string_view folder(path.data(), slash);
    if (!m_fd || folder != m_folder) {
        m_folder.assign(folder);
        m_fd.reset(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!m_fd)
        return statFile(path);
    struct stat st {};
    if (::fstatat(m_fd.get(), path.c_str() + slash + 1, &st, 0) != 0)
        return {};
    return factsOf(st);
}

void statItems(const FileList& items, const std::function<void(std::size_t, const FileFacts&)>& each,
               const StopTest& stop) {
    const auto statRange = [&](std::size_t from, std::size_t to) {
        FolderStat stat;
        for (std::size_t i = from; i < to && !stopRequested(stop); ++i)
            each(i, stat(items.path(i)));
    };
    // With many small files these calls are most of the scan: a second thread takes the first half.
    constexpr std::size_t kWorthASecondThread = 4096;
    if (items.size() < kWorthASecondThread) {
        statRange(0, items.size());
        return;
    }
    const std::size_t half = items.size() / 2;
    std::thread first(statRange, 0, half);
    statRange(half, items.size());
    first.join();
}

std::vector<FileFacts> statItems(const FileList& items) {
    std::vector<FileFacts> facts(items.size());
    statItems(items, [&facts](std::size_t i, const FileFacts& f) { facts[i] = f; });
    return facts;
}

std::int64_t totalSize(const FileList& items, const std::vector<FileFacts>& facts, const StopTest& stop,
                       const std::function<void(const std::string&)>& reportError) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (stopRequested(stop))
            break;
        if (!facts.at(i).ok) {
            if (reportError)
                reportError(items.path(i));
            continue;
        }
        total += facts[i].size;
    }
    return total;
}

} // namespace sb
