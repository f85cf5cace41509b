// What a restore is asked to do besides putting the stored items back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sb {

// The paths each profile of a catalogue declares, as its script wrote them (references unexpanded), by profile
// name.
using DeclaredPaths = std::map<std::string, std::vector<std::string>>;

struct RestoreOptions {
    // Non-empty: files are restored below this folder (the expanded path appended to it) and the registry is
    // left untouched, so an archive can be inspected without changing anything it names.
    std::string targetRoot;
    // Report where each item would go and change nothing.
    bool dryRun = false;
    // Before a file is replaced by different content, the current file goes to the user's trash, so a wrong
    // restore loses nothing. Identical content is left as it is either way.
    bool trashReplaced = true;
    // The profiles of the current catalogue, which decide what the erase pass may empty. When unset, a restore
    // with the erase pass runs the user's profile scripts to learn them.
    std::optional<DeclaredPaths> declaredPaths;
    // Workers that decode content boxes; 0 takes the Threads setting (by default the number of cores). Files are
    // still written and reported one after another in record order.
    int threads = 0;
    // Non-empty: only the items whose shown path (the stored file path, or ROOT\key\path for a key) matches one of
    // these shell-style patterns, or lies in a folder or below a key that matches one, are restored.
    std::vector<std::string> pathPatterns;
    // Also bring back Stowbox's profile choices and custom items, for a move to a new machine. Its other settings
    // (update addresses and key, Wine prefix, script limits, the browser's options) never come from an archive.
    bool ownSettings = false;
};

} // namespace sb
