#include "cli/commands.h"

#include <cstdio>

namespace sb::cli {

int runBackup(const Args&) {
    std::fprintf(stderr, "stowbox-cli backup: not built yet\n");
    return 2;
}

} // namespace sb::cli
