#include "cli/commands.h"

#include <cstdio>

namespace sb::cli {

int runProfiles(const Args&) {
    std::fprintf(stderr, "stowbox-cli profiles: not built yet\n");
    return 2;
}

} // namespace sb::cli
