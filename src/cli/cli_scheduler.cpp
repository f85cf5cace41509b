#include "cli/commands.h"

#include <cstdio>

namespace sb::cli {

int runScheduler(const Args&) {
    std::fprintf(stderr, "stowbox-cli scheduler: not built yet\n");
    return 2;
}

} // namespace sb::cli
