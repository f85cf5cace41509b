// Start-up options that run a command of the main window.
#include "stowbox/startup_action.h"

#include "stowbox/commands.h"

namespace sb::gui {

namespace {

// Each option keeps its leading "--" because startupCommand compares whole arguments against it;
// stowboxCommandLine strips it for the help list.
constexpr StartupOption kStartupOptions[] = {
    {"--backup", ID_FILE_BACKUP, "Open the backup wizard."},
    {"--scheduler", ID_FILE_SCHEDULER, "Open the scheduler settings."},
    {"--profiles", ID_FILE_BACKUPCUSTOM, "Choose the enabled profiles."},
    {"--custom", ID_FILE_CUSTOM, "Edit the custom items."},
    {"--settings", ID_FILE_SETTINGS, "Open the settings."},
};

} // namespace

std::span<const StartupOption> startupOptions() {
    return kStartupOptions;
}

// Index 0 is the program and is skipped, and the outer loop walks the arguments, so the first
// matching argument wins regardless of table order: for stowbox --custom --backup the result is
// ID_FILE_CUSTOM.
int startupCommand(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        for (const StartupOption& option : kStartupOptions) {
            // Only exact matches count, so a form such as "--backup=x" matches nothing.
            if (arguments[i] == QLatin1String(option.option))
                return option.command;
        }
    }
    return 0;
}

sb::desktop::CommandLineSpec stowboxCommandLine() {
    sb::desktop::CommandLineSpec spec{"stowbox",
                                      QStringLiteral("Backs up and restores application settings and user data.\n"
                                                     "The options open the main window and run one command in it."),
                                      {},
                                      {},
                                      {}};
    for (const StartupOption& option : kStartupOptions)
        spec.options << QCommandLineOption(QString::fromLatin1(option.option + 2), QString::fromLatin1(option.help));
    return spec;
}

} // namespace sb::gui
