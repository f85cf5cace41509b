// Paths as text, for loops over many of them: a std::filesystem path splits itself into its elements whenever one
// is made, which costs more than the work a restore does on a tiny file. These take absolute paths in normal form
// (no empty, "." or ".." element and no trailing "/", but for "/" itself).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sb {

// The folder that holds path: "/a/b" is in "/a", "/a" in "/".
inline std::string_view folderText(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

// The last element of path: "b" of "/a/b".
inline std::string_view nameText(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True when path is folder or lies below it.
inline bool atOrBelowText(std::string_view path, std::string_view folder) {
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// path without trailing separators ("/a/b/" is "/a/b"); "/" stays.
inline std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// path in normal form: as it is when it has no empty, "." or ".." element (the rare one that has is left to
// std::filesystem).
inline std::string normalPathText(std::string path) {
    bool normal = !path.empty() && path[0] == '/';
    for (std::size_t at = 0; normal && path.size() > 1 && at < path.size();) {
        const std::size_t next = std::min(path.find('/', at + 1), path.size());
        const std::string_view element = std::string_view(path).substr(at + 1, next - at - 1);
        normal = !element.empty() && element != "." && element != "..";
        at = next;
    }
    return normal ? path : std::filesystem::path(path).lexically_normal().string();
}

} // namespace sb
