// Environment-reference folding and expansion of paths (see env_path.h for the rules).
#include "common/env_path.h"

#include "common/path_text.h"
#include "common/text.h"

#include <array>
#include <atomic>
#include <cstdlib>

namespace sb {

namespace {

// An empty variable counts as unset, so callers fall back to their defaults for it as well.
std::optional<std::string> rawEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return std::nullopt;
    return std::string(v);
}

std::string home() {
    // With HOME unset or empty, "/" is used.
    return rawEnv("HOME").value_or("/");
}

// The folders a path is folded into, and so the only references a path stored by the writer begins with.
// On equal lengths the earlier name wins.
constexpr std::array<const char*, 4> kFoldedNames = {"APPDATA", "LOCALAPPDATA", "USERPROFILE", "WINEPREFIX"};

// Atomic so the source can be set from one thread while another expands paths; nullptr means the
// WINEPREFIX variable or its default is used.
std::atomic<WinePrefixSource> g_winePrefixSource{nullptr};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // ASCII-only folding; bytes outside A to Z compare as they are.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

void setWinePrefixSource(WinePrefixSource source) {
    g_winePrefixSource.store(source);
}

// Order of lookup: WINEPREFIX is special, then the upper-cased name in the environment, then fixed
// defaults for a few names, then the name exactly as written.
std::optional<std::string> envValue(std::string_view name) {
    const std::string upper = [&] {
        std::string u(name);
        for (char& c : u)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return u;
    }();
    if (upper == "WINEPREFIX") {
        // The configured prefix comes first: it is where the registry's keys go too.
        if (const WinePrefixSource source = g_winePrefixSource.load()) {
            if (std::string configured = source(); !configured.empty())
                return withoutTrailingSlash(std::move(configured));
        }
        // With no source, WINEPREFIX unset and HOME=/home/u, this gives "/home/u/.wine".
        return withoutTrailingSlash(rawEnv("WINEPREFIX").value_or(home() + "/.wine"));
    }
    if (auto v = rawEnv(upper.c_str()))
        return v;
    if (upper == "USERPROFILE" || upper == "HOME")
        return withoutTrailingSlash(home());
    if (upper == "APPDATA")
        return withoutTrailingSlash(rawEnv("XDG_CONFIG_HOME").value_or(home() + "/.config"));
    if (upper == "LOCALAPPDATA")
        return withoutTrailingSlash(rawEnv("XDG_DATA_HOME").value_or(home() + "/.local/share"));
    if (upper == "TEMP" || upper == "TMP")
        return withoutTrailingSlash(rawEnv("TMPDIR").value_or("/tmp"));
    if (upper != std::string(name)) {
        // Environment names are case-sensitive on Linux; a script writing %Path% still means PATH.
        if (auto v = rawEnv(std::string(name).c_str()))
            return v;
    }
    return std::nullopt;
}

// Example: with A undefined and B=/x, "%A%B%" keeps "%A", restarts at the second %, and expands
// "%B%", giving "%A/x"; "50%%" stays "50%%".
std::string expandEnvironmentStrings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('%', i);
        if (open == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            // A lone % with no closing one is copied as it stands, along with the rest.
            out.append(text.substr(open));
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        std::optional<std::string> value;
        if (!name.empty())
            value = envValue(name);
        if (value) {
            out.append(*value);
            i = close + 1;
        } else {
            // An undefined reference stays; its closing % may open the next one.
            out.push_back('%');
            out.append(name);
            i = close;
        }
    }
    return out;
}

std::string unexpandEnvironmentStrings(std::string_view path) {
    // A fresh PathFolding is built each call, so the environment is read again every time.
    return PathFolding().unexpand(path);
}

PathFolding::PathFolding() {
    static_assert(std::tuple_size_v<decltype(m_values)> == kFoldedNames.size());
    for (std::size_t i = 0; i < kFoldedNames.size(); ++i) {
        const auto value = envValue(kFoldedNames[i]);
        // A value of "/" is skipped; otherwise a HOME of "/" would fold every absolute path.
        if (value && *value != "/")
            m_values[i] = *value;
    }
}

std::string PathFolding::unexpand(std::string_view path) const {
    std::size_t best = kFoldedNames.size();
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < kFoldedNames.size(); ++i) {
        const std::string& value = m_values[i];
        if (value.empty())
            continue;
        // Matches only whole leading components: "/home/u" matches "/home/u/a" but not
        // "/home/user".
        const bool matches = path.size() >= value.size() && path.compare(0, value.size(), value) == 0 &&
                             (path.size() == value.size() || path[value.size()] == '/');
        // The longest value wins, and strict greater-than lets the earlier name win a tie; with
        // APPDATA=/home/u/.config and USERPROFILE=/home/u, "/home/u/.config/app" becomes
        // "%APPDATA%/app".
        if (matches && value.size() > bestLength) {
            bestLength = value.size();
            best = i;
        }
    }
    if (best == kFoldedNames.size())
        return std::string(path);
    return "%" + std::string(kFoldedNames[best]) + "%" + std::string(path.substr(bestLength));
}

namespace {

// The leading reference of a stored path that expandStoredPath expands: the index of its name in kFoldedNames and
// where the rest begins, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> storedReference(std::string_view stored) {
    // Only a path starting with % qualifies; the closing % must end the string or be followed by
    // '/'. Example: "%appdata%/x" gives index 0 and rest offset 9.
    if (stored.size() < 2 || stored[0] != '%')
        return std::nullopt;
    const std::size_t close = stored.find('%', 1);
    if (close == std::string_view::npos || (close + 1 < stored.size() && stored[close + 1] != '/'))
        return std::nullopt;
    const std::string_view name = stored.substr(1, close - 1);
    for (std::size_t i = 0; i < kFoldedNames.size(); ++i)
        if (equalsIgnoringCase(name, kFoldedNames[i]))
            return std::pair{i, close + 1};
    return std::nullopt;
}

} // namespace

std::string expandStoredPath(std::string_view stored) {
    const auto reference = storedReference(stored);
    if (!reference)
        return std::string(stored);
    const auto value = envValue(kFoldedNames[reference->first]);
    // Without a value for the name, the stored text is returned unchanged.
    return value ? *value + std::string(stored.substr(reference->second)) : std::string(stored);
}

StoredPathExpansion::StoredPathExpansion() {
    static_assert(std::tuple_size_v<decltype(m_values)> == kFoldedNames.size());
    // Values are read once here, unlike expandStoredPath, which reads the environment on every
    // call.
    for (std::size_t i = 0; i < kFoldedNames.size(); ++i)
        m_values[i] = envValue(kFoldedNames[i]);
}

std::string StoredPathExpansion::expand(std::string_view stored) const {
    const auto reference = storedReference(stored);
    if (!reference || !m_values[reference->first])
        return std::string(stored);
    return *m_values[reference->first] + std::string(stored.substr(reference->second));
}

std::string homeFolded(std::string_view path) {
    const std::string folder = withoutTrailingSlash(home());
    // Example with HOME=/home/u: "/home/u/docs" becomes "~/docs", "/home/u" becomes "~", and
    // "/home/user2" is left alone.
    if (folder == "/" || path.compare(0, folder.size(), folder) != 0)
        return std::string(path);
    if (path.size() == folder.size())
        return "~";
    if (path[folder.size()] != '/')
        return std::string(path);
    return "~" + std::string(path.substr(folder.size()));
}

std::string displayPath(std::string_view stored) {
    const std::string expanded = expandStoredPath(stored);
    // Only a path whose reference was expanded is home-folded; any other is shown exactly as
    // stored.
    return expanded == stored ? expanded : homeFolded(expanded);
}

// Both forms come from the same input: one with known folders folded into references, one with
// references expanded.
EnvPath::EnvPath(std::string_view path)
    : unexpanded(unexpandEnvironmentStrings(path))
    , expanded(expandEnvironmentStrings(path)) {}

} // namespace sb
