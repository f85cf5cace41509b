// The names restore gives the temporary files it writes beside their targets: ".<name>.stowbox-<pid>-<n>", where
// <name> is the target's name cut to 100 bytes, <pid> the restoring process and <n> a counter. A killed restore
// leaves such files behind; the next restore into the folder removes them once their process is gone, and a
// backup never stores them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sb {

std::string restoreTemporaryName(std::string_view targetName, pid_t pid, unsigned counter);

// The process that made a file of this name, or nothing when the name is not a restore's temporary name.
std::optional<pid_t> restoreTemporaryOwner(std::string_view name);

inline bool isRestoreTemporaryName(std::string_view name) {
    return restoreTemporaryOwner(name).has_value();
}

} // namespace sb
