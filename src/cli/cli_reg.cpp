#include "cli/commands.h"

#include <cstdio>

namespace sb::cli {

int runReg(const Args&) {
    std::fprintf(stderr, "stowbox-cli reg: not built yet\n");
    return 2;
}

} // namespace sb::cli
