// stowbox-cli: the command-line front end over the backup, restore, registry and scheduler engines.
#include "cli/commands.h"
#include "cli/options.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

struct Command {
    const char* name;
    int (*run)(const sb::cli::Args&);
    const char* description;
};

constexpr Command kCommands[] = {
    {"profiles", sb::cli::runProfiles, "list, enable and disable the backup profiles"},
    {"backup", sb::cli::runBackup, "back up profiles and custom items into an archive"},
    {"list", sb::cli::runList, "list what an archive holds"},
    {"restore", sb::cli::runRestore, "put an archive's files and registry keys back"},
    {"custom", sb::cli::runCustom, "list and change the custom items"},
    {"config", sb::cli::runConfig, "show and change the settings of Stowbox and Cofferview"},
    {"reg", sb::cli::runReg, "read and change the registry"},
    {"scheduler", sb::cli::runScheduler, "configure the scheduler service"},
};

} // namespace

int main(int argc, char** argv) {
    auto app = sb::cli::makeApp("stowbox-cli", "Backs up and restores application settings and user data.",
                                "Run 'stowbox-cli COMMAND --help' for the options of one command.");
    app->require_subcommand(1);
    for (const Command& c : kCommands) {
        // The command parses its own arguments, --help included.
        CLI::App* sub = app->add_subcommand(c.name, c.description);
        sub->prefix_command();
        sub->set_help_flag();
    }
    // A command gets every word after its name untouched ("--" included), so its own parser sees them all.
    for (const Command& c : kCommands) {
        if (argc < 2 || std::strcmp(argv[1], c.name) != 0)
            continue;
        try {
            return c.run(sb::cli::Args(argv + 2, argv + argc));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stowbox-cli %s: %s\n", c.name, e.what());
            return 2;
        }
    }
    // No command first: --help, --version, or a usage error with the command meant.
    if (const auto status = sb::cli::parseArgv(*app, argc, argv))
        return *status;
    return 2;
}
