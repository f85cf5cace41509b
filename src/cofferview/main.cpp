// cofferview [archive]: the archive browser.
#include "cofferview/main_frame.h"
#include "desktop/command_line.h"
#include "desktop/themed_icon.h"
#include "platform/crash_handler.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv) {
    const sb::desktop::CommandLineSpec options{
        "cofferview",
        QStringLiteral("Browses a Stowbox archive and restores its files and registry keys."),
        {},
        QStringLiteral("archive"),
        QStringLiteral("The archive (*.bk) to open.")};
    if (const auto answered = sb::desktop::answerOnTerminal(argc, argv, options))
        return *answered;

    // Before any thread starts, so a crash anywhere reaches the dump program.
    sb::installCrashHandler();

    QApplication app(argc, argv);
    // Read once the framework has taken its own options, so that "-platform offscreen a.bk" opens a.bk.
    const QStringList arguments = QCoreApplication::arguments();
    if (const auto refused = sb::desktop::refuseUnknownOptions(arguments, options))
        return *refused;
    const sb::cofferview::CCofferviewCmdLine commandLine(arguments.mid(1));
    QApplication::setApplicationName(QStringLiteral("Cofferview"));
    QApplication::setDesktopFileName(QStringLiteral(COFFERVIEW_APP_ID));
    sb::desktop::prepareIconTheme();

    sb::cofferview::CMainFrame frame(commandLine.archivePath());
    frame.show();
    return QApplication::exec();
}
