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

    // The archive path is taken from the command line as given: Qt's own switches are not read as one.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const sb::cofferview::CCofferviewCmdLine commandLine(arguments);

    QApplication app(argc, argv);
    if (const auto refused = sb::desktop::refuseUnknownOptions(QCoreApplication::arguments(), options))
        return *refused;
    QApplication::setApplicationName(QStringLiteral("Cofferview"));
    QApplication::setDesktopFileName(QStringLiteral(COFFERVIEW_APP_ID));
    sb::desktop::prepareIconTheme();

    sb::cofferview::CMainFrame frame(commandLine.archivePath());
    frame.show();
    return QApplication::exec();
}
