// stowbox-cli: the command-line front end over the backup, restore, registry and scheduler engines.
#include "cli/commands.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

namespace {

struct Command {
    const char* name;
    int (*run)(const sb::cli::Args&);
    const char* usage;
};

constexpr Command kCommands[] = {
    {"backup", sb::cli::runBackup,
     "backup [--profile NAME]... [--no-custom] [--incremental] [--keep-desktop-ini] [--force] [--log FILE] ARCHIVE"},
    {"profiles", sb::cli::runProfiles, "profiles [--details] [--count] | --enable NAME... | --enable-all"},
    {"list", sb::cli::runList, "list [--profile NAME] ARCHIVE"},
    {"restore", sb::cli::runRestore,
     "restore [--profile NAME]... [--erase-dirs] [--dry-run] [--target-root DIR] ARCHIVE"},
    {"reg", sb::cli::runReg, "reg list KEY | get KEY [NAME] | set KEY NAME TYPE DATA | delete KEY [NAME]"},
    {"scheduler", sb::cli::runScheduler, "scheduler show | set [OPTIONS] | items [OPTIONS] | reset"},
};

void printUsage(std::FILE* out) {
    std::fprintf(out, "Usage: stowbox-cli COMMAND [ARGS]\n\nCommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(out, "  stowbox-cli %s\n", c.usage);
    std::fprintf(out, "\nRun 'stowbox-cli COMMAND --help' for the options of one command.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (name == c.name) {
            try {
                return c.run(sb::cli::Args(argv + 2, argv + argc));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "stowbox-cli %s: %s\n", c.name, e.what());
                return 2;
            }
        }
    }
    std::fprintf(stderr, "stowbox-cli: unknown command '%s'\n\n", name.c_str());
    printUsage(stderr);
    return 2;
}
