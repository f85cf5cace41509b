// The commands `stowbox` runs at once when started with one of its options, as the launcher's desktop actions
// do: --backup, --scheduler, --profiles, --custom, --settings.
#pragma once

#include <QStringList>

namespace sb::gui {

struct StartupOption {
    const char* option;
    int command; // the command table's id
};

// The command named by the first of the arguments (after the program) that is a start-up option, or 0.
int startupCommand(const QStringList& arguments);

} // namespace sb::gui
