// Paths in the two forms an archive needs: unexpanded (leading user folders folded into %NAME% references,
// as stored in archives) and expanded (what the file system is touched with).
//
// Expansion replaces every %NAME% whose NAME is defined (compared case-insensitively) and leaves the others as
// written. Where the environment does not define them, USERPROFILE is $HOME, APPDATA is $XDG_CONFIG_HOME or
// ~/.config, LOCALAPPDATA is $XDG_DATA_HOME or ~/.local/share, TEMP and TMP are $TMPDIR or /tmp. WINEPREFIX is
// the Wine prefix the user configured (the source installed with setWinePrefixSource, which the registry
// installs to read its WinePrefix setting), else $WINEPREFIX, else ~/.wine.
// Unexpansion folds the longest of APPDATA, LOCALAPPDATA, USERPROFILE and WINEPREFIX that the path equals or
// continues with "/" after; any other path is unchanged. A prefix's files are so stored as %WINEPREFIX%/...
// and come back into whichever prefix is configured where they are restored.
//
// A path read back from an archive is not a template: only the leading reference the writer folds in is expanded
// (expandStoredPath), so a "%" inside a real file name stays as it is.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sb {

// The value of an environment variable for path purposes, with the defaults above.
std::optional<std::string> envValue(std::string_view name);

// Where the configured Wine prefix comes from before $WINEPREFIX: returns the folder, or an empty text when
// nothing is configured. Installed once by a library that knows the settings; nullptr uninstalls.
using WinePrefixSource = std::string (*)();
void setWinePrefixSource(WinePrefixSource source);

std::string expandEnvironmentStrings(std::string_view text);
std::string unexpandEnvironmentStrings(std::string_view path);

// The folders unexpandEnvironmentStrings folds paths into, looked up once: a run that stores many paths folds
// them all alike without reading the environment and the Wine prefix setting again for each.
class PathFolding {
public:
    PathFolding();
    std::string unexpand(std::string_view path) const;

private:
    std::array<std::string, 4> m_values; // of the folded names, in their order; empty for one that is not folded
};
// The expanded form of a stored path: a leading %APPDATA%, %LOCALAPPDATA%, %USERPROFILE% or %WINEPREFIX% (any
// case) that is
// the whole path or is followed by "/" becomes its value; everything else is kept as written, so a path
// beginning with any other reference stays relative and is refused by its reader.
std::string expandStoredPath(std::string_view stored);

// expandStoredPath with the values of the four names looked up once: a restore expands every stored path it
// walks, several times, and the Wine prefix comes from a setting.
class StoredPathExpansion {
public:
    StoredPathExpansion();
    std::string expand(std::string_view stored) const;

private:
    std::array<std::optional<std::string>, 4> m_values; // of the folded names, in their order
};

// A stored path as the user reads it: the expanded form with the home folder written as "~"
// ("%APPDATA%/app/x.ini" reads "~/.config/app/x.ini"). A path that expandStoredPath leaves alone is shown as
// stored.
std::string displayPath(std::string_view stored);
// path with a leading home folder written as "~" ("/home/a" and "/home/a/x" read "~" and "~/x"); any other path
// as it is.
std::string homeFolded(std::string_view path);

struct EnvPath {
    EnvPath() = default;
    explicit EnvPath(std::string_view path);

    std::string unexpanded;
    std::string expanded;
};

} // namespace sb
