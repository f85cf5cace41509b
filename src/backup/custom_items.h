// The user's custom items: extra registry keys and paths kept as numbered REG_SZ values under
// HKEY_CURRENT_USER\Software\Stowbox\Custom\Regs and ...\Paths.
#pragma once

#include "archive/reg_entry.h"

#include <string>
#include <vector>

namespace sb {

inline constexpr const char* kCustomRegsKey = "Software\\Stowbox\\Custom\\Regs";
inline constexpr const char* kCustomPathsKey = "Software\\Stowbox\\Custom\\Paths";

struct CustomItems {
    std::vector<RegKeyRef> regs;
    std::vector<std::string> paths; // files or folders, used as written

    // Fills both lists from the registry, in value order (value names are not relied on). A missing key gives an
    // empty list. The registry list ends at its first value that does not parse as "ROOT;key\path". A registry
    // failure throws "Registry failed, err=<code>"; what was read before it stays in the lists.
    void load();
    // Rewrites both stored lists whole, registry entries as "ROOT;key\path": each key is deleted and written
    // again with the values "0", "1", ... in one registry change, so a crash never leaves half a list. False
    // when either key could not be written (registryProblem() says why).
    bool save() const;
};

} // namespace sb
