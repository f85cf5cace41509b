// The erase pass. Folders are compared in canonical form, so a link cannot make a protected folder look like
// an ordinary one.
#include "restore/erase_pass.h"

#include "common/env_path.h"
#include "profiles/catalogue.h"
#include "restore/trash.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace sb {

namespace {

fs::path canonicalOrNormal(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec)
        c = p.lexically_normal();
    // "a/b/" and "a/b" name the same folder; compare without the trailing empty element.
    if (!c.has_filename() && c.has_parent_path() && c != c.root_path())
        c = c.parent_path();
    return c;
}

// True when a is b or one of b's ancestors.
bool isSameOrAncestor(const fs::path& a, const fs::path& b) {
    auto bi = b.begin();
    for (auto ai = a.begin(); ai != a.end(); ++ai, ++bi) {
        if (bi == b.end() || *ai != *bi)
            return false;
    }
    return true;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    return "/";
}

std::string xdgFolder(const char* name, const std::string& fallback) {
    if (const char* v = std::getenv(name); v && v[0] == '/')
        return v;
    return fallback;
}

// The user folders of ~/.config/user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop" and so on), with the usual
// defaults for those it does not name.
std::vector<std::string> userDirectories(const std::string& home, const std::string& config) {
    std::vector<std::string> dirs;
    for (const char* d : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos"})
        dirs.push_back(home + "/" + d);
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (line.rfind("XDG_", 0) != 0 || eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        if (!value.empty() && value.front() == '/')
            dirs.push_back(value);
    }
    return dirs;
}

std::vector<fs::path> protectedFolders(const RestoreOptions& options) {
    const std::string home = homeFolder();
    const std::string config = xdgFolder("XDG_CONFIG_HOME", home + "/.config");
    std::vector<std::string> folders = {"/",
                                        home,
                                        config,
                                        xdgFolder("XDG_DATA_HOME", home + "/.local/share"),
                                        xdgFolder("XDG_CACHE_HOME", home + "/.cache"),
                                        xdgFolder("XDG_STATE_HOME", home + "/.local/state"),
                                        homeTrashFolder().string()};
    for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "TEMP", "TMP"})
        if (auto v = envValue(name); v && !v->empty())
            folders.push_back(*v);
    for (std::string& d : userDirectories(home, config))
        folders.push_back(std::move(d));

    std::vector<fs::path> out;
    for (const std::string& f : folders) {
        out.push_back(canonicalOrNormal(f));
        // Below a target root the same folders appear again, mirrored.
        if (!options.targetRoot.empty())
            out.push_back(canonicalOrNormal(fs::path(options.targetRoot) / fs::path(f).relative_path()));
    }
    return out;
}

bool isMountPoint(const fs::path& folder) {
    if (folder == folder.root_path())
        return true;
    struct stat self {};
    struct stat parent {};
    if (::stat(folder.c_str(), &self) != 0 || ::stat(folder.parent_path().c_str(), &parent) != 0)
        return true;
    return self.st_dev != parent.st_dev;
}

std::optional<fs::path> archiveFile(ArchiveReader& archive) {
    const char* name = archive.connection() ? sqlite3_db_filename(archive.connection(), "main") : nullptr;
    if (name == nullptr || *name == '\0')
        return std::nullopt;
    return canonicalOrNormal(name);
}

} // namespace

bool eraseAllowed(const fs::path& folder, const RestoreOptions& options) {
    const fs::path boundary = canonicalOrNormal(options.targetRoot.empty() ? homeFolder() : options.targetRoot);
    // A home (or target root) that is the file-system root, as for an account without a home folder, would put
    // the whole system inside the boundary.
    if (boundary == boundary.root_path() || !isSameOrAncestor(boundary, folder) || folder == boundary)
        return false;
    if (isMountPoint(folder))
        return false;
    if (isSameOrAncestor(canonicalOrNormal(homeTrashFolder()), folder))
        return false;
    for (const fs::path& p : protectedFolders(options))
        if (isSameOrAncestor(folder, p))
            return false;
    return true;
}

ErasePassResult ErasePass(ArchiveReader& archive, const std::unordered_set<std::int64_t>& chosen,
                          const RestoreOptions& options) {
    ErasePassResult result;
    try {
        // The folders each chosen profile declares (canonical, below the target root when one is set). Whether a
        // declared path is a folder is judged on this system, where the scripts that declared it ran.
        std::map<std::int64_t, std::vector<fs::path>> ownedFolders;
        for (const std::int64_t id : chosen) {
            const std::string name = archive.appName(id);
            const DeclaredPaths::const_iterator declared =
                options.declaredPaths ? options.declaredPaths->find(name) : DeclaredPaths::const_iterator{};
            if (!options.declaredPaths || declared == options.declaredPaths->end()) {
                result.notInCatalogue.push_back(name);
                continue;
            }
            std::vector<fs::path>& folders = ownedFolders[id];
            for (const std::string& path : declared->second) {
                std::error_code ec;
                const fs::path live = canonicalOrNormal(expandEnvironmentStrings(path));
                if (!live.is_absolute() || !fs::is_directory(live, ec))
                    continue;
                folders.push_back(options.targetRoot.empty()
                                      ? live
                                      : canonicalOrNormal(fs::path(options.targetRoot) / live.relative_path()));
            }
        }
        std::sort(result.notInCatalogue.begin(), result.notInCatalogue.end());
        result.notInCatalogue.erase(std::unique(result.notInCatalogue.begin(), result.notInCatalogue.end()),
                                    result.notInCatalogue.end());

        std::vector<fs::path> folders;
        archive.listFiles(-1, [&](const x::archive_fileinfo& record) {
            const auto owned = ownedFolders.find(record.app_id);
            if (owned == ownedFolders.end())
                return true;
            try {
                const fs::path folder = canonicalOrNormal(restoreTargetPath(record.path_name, options).parent_path());
                if (std::any_of(owned->second.begin(), owned->second.end(),
                                [&](const fs::path& declared) { return isSameOrAncestor(declared, folder); }))
                    folders.push_back(folder);
            } catch (const std::exception&) {
                // An unsafe stored path names no folder to empty.
            }
            return true;
        });
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

        const std::optional<fs::path> archivePath = archiveFile(archive);
        const std::vector<fs::path> keep = protectedFolders(options);
        for (const fs::path& folder : folders) {
            // Sorted order puts a folder before everything below it; what lies below an emptied folder is gone.
            const bool below = std::any_of(result.emptied.begin(), result.emptied.end(),
                                           [&](const fs::path& done) { return isSameOrAncestor(done, folder); });
            std::error_code ec;
            if (below || !fs::is_directory(folder, ec) || !eraseAllowed(folder, options))
                continue;
            result.emptied.push_back(folder);
            if (options.dryRun)
                continue;
            std::vector<fs::path> entries;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                entries.push_back(it->path());
            for (const fs::path& entry : entries) {
                if (archivePath && isSameOrAncestor(entry, *archivePath))
                    continue;
                if (std::any_of(keep.begin(), keep.end(),
                                [&](const fs::path& p) { return isSameOrAncestor(entry, p); }))
                    continue;
                moveToTrash(entry);
            }
        }
    } catch (const std::exception&) {
        // The pass never fails a restore: whatever it could not empty stays as it is.
    }
    return result;
}

DeclaredPaths currentDeclaredPaths() {
    reloadCatalogue();
    DeclaredPaths declared;
    ProfileCatalogue::instance().for_each([&](int, const Profile& profile) {
        std::vector<std::string>& paths = declared[profile.name];
        paths.insert(paths.end(), profile.paths.begin(), profile.paths.end());
        return true;
    });
    return declared;
}

} // namespace sb
