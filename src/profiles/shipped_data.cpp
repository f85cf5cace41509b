// Shipped scripts and icons and the user's overlay (see shipped_data.h).
#include "profiles/shipped_data.h"

#include "common/text.h"
#include "common/util.h"
#include "profiles/script_host.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

namespace sb {

namespace fs = std::filesystem;

namespace {

// A folder counts as shipped data only when it has a scripts subfolder; the error_code overload
// turns any filesystem error into false instead of throwing.
bool holdsScripts(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder / "scripts", ec);
}

// The order ScriptHost gives a folder's files: name by name, case-insensitively first.
bool scriptPathLess(const fs::path& a, const fs::path& b) {
    // Paths are compared component by component, skipping equal ones. The first differing pair is
    // ordered by its lowercase form, and by exact bytes when only case differs. For example,
    // "b/x.lua" against "B.lua" compares "b" with "b.lua", so folder b's files sort before B.lua.
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const std::string na = ia->string();
        const std::string nb = ib->string();
        if (na == nb)
            continue;
        const std::string la = asciiLower(na);
        const std::string lb = asciiLower(nb);
        return la != lb ? la < lb : na < nb;
    }
    // When one path is a prefix of the other, the shorter sorts first; equal paths give false,
    // keeping the order strict.
    return ia == a.end() && ib != b.end();
}

// The scripts below folder by their path relative to it.
void collect(const std::string& folder, std::map<std::string, fs::path>& out) {
    // Keying by the relative path lets a user file replace the shipped file that sits at the same
    // place below its folder.
    for (const std::string& file : ScriptHost::listScripts(folder))
        out[fs::path(file).lexically_relative(folder).string()] = file;
}

} // namespace

std::optional<std::string> shippedDataFolder() {
    // Tests and relocated installations name the folder; an empty value means there is none.
    if (const char* env = std::getenv("STOWBOX_DATA_DIR")) {
        // A set variable decides on its own: if it is empty or has no scripts, the result is
        // nullopt and no other place is tried.
        if (*env && holdsScripts(env))
            return std::string(env);
        return std::nullopt;
    }
    // weakly_canonical resolves the "..", so callers get a plain path.
    const fs::path installed = fs::path(executableFolder()) / ".." / "share" / "stowbox";
    if (holdsScripts(installed))
        return fs::weakly_canonical(installed).string();
#ifdef STOWBOX_INSTALLED_DATA_DIR
    if (holdsScripts(STOWBOX_INSTALLED_DATA_DIR))
        return std::string(STOWBOX_INSTALLED_DATA_DIR);
#endif
    return std::nullopt;
}

std::optional<std::string> shippedHelpPage() {
    const auto data = shippedDataFolder();
    if (!data)
        return std::nullopt;
    const fs::path page = fs::path(*data) / "help" / "index.html";
    std::error_code ec;
    if (!fs::is_regular_file(page, ec))
        return std::nullopt;
    return page.string();
}

std::vector<std::string> profileScripts(const std::string& userFolder,
                                        const std::optional<std::string>& shippedFolder) {
    // An explicit shippedFolder is used as given; an empty string skips collection entirely.
    std::string shipped;
    if (shippedFolder)
        shipped = *shippedFolder;
    else if (const auto data = shippedDataFolder())
        shipped = (fs::path(*data) / "scripts").string();

    std::map<std::string, fs::path> files;
    if (!shipped.empty())
        collect(shipped, files);
    std::map<std::string, fs::path> own;
    if (!userFolder.empty())
        collect(userFolder, own);
    for (auto& [name, path] : own) {
        std::error_code ec;
        // Only a readable zero-byte file disables a script; if the size cannot be read, the user
        // file still replaces the shipped one.
        if (fs::file_size(path, ec) == 0 && !ec)
            files.erase(name); // an empty file switches the shipped script of that name off
        else
            files[name] = std::move(path);
    }

    // The map is in byte order, so the entries are re-sorted into the order ScriptHost runs them.
    std::vector<std::pair<fs::path, std::string>> ordered;
    ordered.reserve(files.size());
    for (auto& [name, path] : files)
        ordered.emplace_back(fs::path(name), path.string());
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return scriptPathLess(a.first, b.first); });
    std::vector<std::string> out;
    out.reserve(ordered.size());
    for (auto& entry : ordered)
        out.push_back(std::move(entry.second));
    return out;
}

std::string profileIconPath(const std::string& iconsFolder, const std::string& icon) {
    const fs::path own = fs::path(iconsFolder) / icon;
    std::error_code ec;
    // An empty icon, or one found in the user's folder, returns the user-folder path directly.
    if (icon.empty() || fs::exists(own, ec))
        return own.string();
    // Only a plain file name may reach into the shipped folder.
    if (fs::path(icon).filename() == fs::path(icon)) {
        if (const auto data = shippedDataFolder()) {
            const fs::path shipped = fs::path(*data) / "icons" / icon;
            if (fs::exists(shipped, ec))
                return shipped.string();
        }
    }
    return own.string();
}

std::string iconThemeName(const std::string& icon) {
    // stem drops only the last extension: "a/b.tar.gz" gives "b.tar".
    return fs::path(icon).stem().string();
}

} // namespace sb
