// stowbox: the main program's window.
#include "stowbox/startup_action.h"
#include "stowbox/stowbox_app.h"

#include <QApplication>

int main(int argc, char** argv) {
    const sb::desktop::CommandLineSpec commandLine = sb::gui::stowboxCommandLine();
    // Options answered on the terminal end the program before any QApplication exists.
    if (const auto answered = sb::desktop::answerOnTerminal(argc, argv, commandLine))
        return *answered;
    QApplication application(argc, argv);
    // The arguments are checked after QApplication has taken out its own options.
    if (const auto refused = sb::desktop::refuseUnknownOptions(QCoreApplication::arguments(), commandLine))
        return *refused;
    CStowboxApp app;
    // A false from initInstance ends the program with 0 without entering the event loop.
    if (!app.initInstance())
        return 0;
    return application.exec();
}
