// stowboxsch: the scheduler service program.
#include "common/version.h"
#include "scheduler_service/service_host.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kHelp =
    "Usage: stowboxsch [install | uninstall | --help | --version]\n"
    "\n"
    "The Stowbox scheduler service: keeps the timetable and item list that stowbox-cli scheduler and the\n"
    "main program send it, and writes an archive with a log beside it whenever a run is due.\n"
    "  (no argument)  serve in the foreground (what the systemd unit stowbox-scheduler.service starts)\n"
    "  install        write and enable the systemd socket and service (user units, system units as root)\n"
    "  uninstall      stop, disable and remove those units\n"
    "  -h, --help     print this help\n"
    "  --version      print the version\n"
    "Any other single argument does nothing.\n";

} // namespace

// Only exactly one argument is matched here. Every other form, including install and uninstall,
// goes to stowboxschMain.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("stowboxsch %s\n", sb::kVersion);
        return 0;
    }
    return sb::stowboxschMain(argc, argv);
}
