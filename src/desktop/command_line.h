// The command line of a windowed program as the terminal sees it: --help and --version are answered before any
// window or display is needed, and an option nobody knows is refused with a hint instead of being ignored.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <optional>

namespace sb::desktop {

struct CommandLineSpec {
    const char* program; // the name the program is started by ("stowbox"), printed by --version
    QString description; // the first lines of --help
    QList<QCommandLineOption> options;
    QString positionalName; // "archive", or empty when the program takes none
    QString positionalHelp;
};

// Reads argv before the application object exists. --help prints the usage, --version prints "PROGRAM VERSION";
// both to stdout, and give 0. Anything else gives nullopt: the program goes on.
std::optional<int> answerOnTerminal(int argc, char** argv, const CommandLineSpec& spec);

// Checks the arguments left once the windowing framework took its own (-platform, -style, ...): an unknown
// option prints an error and a hint to stderr and gives 2; otherwise nullopt.
std::optional<int> refuseUnknownOptions(const QStringList& arguments, const CommandLineSpec& spec);

} // namespace sb::desktop
