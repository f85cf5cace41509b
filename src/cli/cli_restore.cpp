#include "cli/commands.h"

#include <cstdio>

namespace sb::cli {

int runList(const Args&) {
    std::fprintf(stderr, "stowbox-cli list: not built yet\n");
    return 2;
}

int runRestore(const Args&) {
    std::fprintf(stderr, "stowbox-cli restore: not built yet\n");
    return 2;
}

} // namespace sb::cli
