// Start-up options that run a command of the main window.
#include "stowbox/startup_action.h"

#include "stowbox/commands.h"

namespace sb::gui {

namespace {

constexpr StartupOption kStartupOptions[] = {
    {"--backup", ID_FILE_BACKUP}, {"--scheduler", ID_FILE_SCHEDULER}, {"--profiles", ID_FILE_BACKUPCUSTOM},
    {"--custom", ID_FILE_CUSTOM}, {"--settings", ID_FILE_SETTINGS},
};

} // namespace

int startupCommand(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        for (const StartupOption& option : kStartupOptions) {
            if (arguments[i] == QLatin1String(option.option))
                return option.command;
        }
    }
    return 0;
}

} // namespace sb::gui
