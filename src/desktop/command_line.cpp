// --help, --version and unknown options of the windowed programs (see command_line.h).
#include "desktop/command_line.h"

#include "common/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace sb::desktop {

namespace {

void describe(QCommandLineParser& parser, const CommandLineSpec& spec) {
    parser.setApplicationDescription(spec.description);
    // Not addHelpOption(): its --help-all would need the windowing framework to list the framework's options.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options.")));
    parser.addVersionOption();
    parser.addOptions(spec.options);
    if (!spec.positionalName.isEmpty())
        parser.addPositionalArgument(spec.positionalName, spec.positionalHelp,
                                     QStringLiteral("[%1]").arg(spec.positionalName));
}

} // namespace

std::optional<int> answerOnTerminal(int argc, char** argv, const CommandLineSpec& spec) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    describe(parser, spec);
    // Unknown options are left for later: they may be the windowing framework's own.
    parser.parse(arguments);
    if (parser.isSet(QStringLiteral("help"))) {
        // The usage line names the program as started; that needs an application object, one without windows.
        QCoreApplication application(argc, argv);
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", spec.program, sb::kVersion);
        return 0;
    }
    return std::nullopt;
}

std::optional<int> refuseUnknownOptions(const QStringList& arguments, const CommandLineSpec& spec) {
    QCommandLineParser parser;
    describe(parser, spec);
    if (parser.parse(arguments))
        return std::nullopt;
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", spec.program,
                 parser.errorText().toLocal8Bit().constData(), spec.program);
    return 2;
}

} // namespace sb::desktop
