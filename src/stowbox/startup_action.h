// The commands `stowbox` runs at once when started with one of its options, as the launcher's desktop actions
// do: --backup, --scheduler, --profiles, --custom, --settings.
#pragma once

#include "desktop/command_line.h"

#include <QStringList>

#include <span>

namespace sb::gui {

struct StartupOption {
    const char* option;
    int command;      // the command table's id
    const char* help; // what --help says of it
};

std::span<const StartupOption> startupOptions();

// The command named by the first of the arguments (after the program) that is a start-up option, or 0.
int startupCommand(const QStringList& arguments);

// What `stowbox --help` lists: the start-up options.
sb::desktop::CommandLineSpec stowboxCommandLine();

} // namespace sb::gui
