// Special folders (see special_folders.h). user-dirs.dirs lines look like XDG_DOCUMENTS_DIR="$HOME/Docs"; only
// "$HOME/..." and absolute values are valid there, as xdg-user-dirs itself writes and reads them.
#include "profiles/special_folders.h"

#include "common/env_path.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace sb {

namespace {

// Strips every trailing slash but keeps a lone root: "/a/b//" becomes "/a/b", "/" stays "/".
std::string withoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Only absolute paths are accepted; creation errors are ignored because the is_directory check
// alone decides, so an existing folder and one just created both succeed.
std::optional<std::string> ensureFolder(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!std::filesystem::is_directory(path, ec))
        return std::nullopt;
    return withoutTrailingSeparator(path);
}

std::optional<std::string> userDirsDocuments(const std::string& home) {
    const auto config = envValue("APPDATA");
    if (!config)
        return std::nullopt;
    // The settings file is looked for in the folder named by APPDATA; a missing file leaves the
    // stream failed and the loop falls through to nullopt.
    std::ifstream in(*config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        // Leading blanks are allowed before the key; the first matching line decides and later
        // ones are never read.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // A value of "$HOME/Docs" with home "/home/u" becomes "/home/u/Docs".
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        // "$HOME/" alone means the documents folder is switched off: fall back like xdg-user-dir does.
        if (value.empty() || value.front() != '/' || withoutTrailingSeparator(value) == withoutTrailingSeparator(home))
            return std::nullopt;
        // Returned with any trailing slash; ensureFolder strips it afterwards.
        return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> profileFolder() {
    const auto home = envValue("USERPROFILE");
    if (!home)
        return std::nullopt;
    return ensureFolder(*home);
}

std::optional<std::string> winePrefix() {
    const auto prefix = envValue("WINEPREFIX");
    std::error_code ec;
    // Unlike the other folders, the prefix is only checked, never created.
    if (!prefix || prefix->empty() || prefix->front() != '/' || !std::filesystem::is_directory(*prefix, ec))
        return std::nullopt;
    return withoutTrailingSeparator(*prefix);
}

std::optional<std::string> documentsFolder() {
    const auto home = envValue("USERPROFILE");
    if (!home)
        return std::nullopt;
    if (auto configured = userDirsDocuments(*home))
        return ensureFolder(*configured);
    // Fallback when user-dirs.dirs names no usable folder: USERPROFILE "/home/u/" gives
    // "/home/u/Documents".
    return ensureFolder(withoutTrailingSeparator(*home) + "/Documents");
}

} // namespace sb
