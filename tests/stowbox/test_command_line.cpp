// The windowed programs on the terminal: --help and --version answer without a display or a window, an unknown
// option is refused, and the manual page of stowbox lists every start-up option. Real processes of the built
// programs, with no display at all unless the case needs the windowing framework.
#include "stowbox/startup_action.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <filesystem>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& arguments, const QString& home, bool offscreen) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(STOWBOX_BIN_DIR "/") + program, arguments);
    Run r;
    if (!process.waitForStarted())
        return r;
    // A program that opened its window instead of answering would never end on its own.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        r.err = QStringLiteral("still running: it did not answer on the terminal");
        return r;
    }
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    r.err += QString::fromLocal8Bit(process.readAllStandardError());
    return r;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void answersOnTheTerminal_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("offscreen");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("out"); // each must be in stdout; an empty list: stdout is empty
        QTest::addColumn<QString>("err");     // must be in stderr; empty: stderr is empty

        const QStringList stowboxHelp = {"Usage:",   "--backup",   "--scheduler", "--profiles",
                                         "--custom", "--settings", "--help",      "--version"};
        QTest::newRow("stowbox --help") << "stowbox" << QStringList{"--help"} << false << 0 << stowboxHelp << "";
        QTest::newRow("stowbox -h") << "stowbox" << QStringList{"-h"} << false << 0 << stowboxHelp << "";
        QTest::newRow("stowbox --version")
            << "stowbox" << QStringList{"--version"} << false << 0 << QStringList{"stowbox 1.251\n"} << "";
        QTest::newRow("stowbox --backup --version")
            << "stowbox" << QStringList{"--backup", "--version"} << false << 0 << QStringList{"stowbox 1.251\n"} << "";
        QTest::newRow("cofferview --help") << "cofferview" << QStringList{"--help"} << false << 0
                                           << QStringList{"Usage:", "[archive]", "--version"} << "";
        QTest::newRow("cofferview --version")
            << "cofferview" << QStringList{"--version"} << false << 0 << QStringList{"cofferview 1.251\n"} << "";
        QTest::newRow("stowbox unknown option")
            << "stowbox" << QStringList{"--bakup"} << true << 2 << QStringList{}
            << "stowbox: Unknown option 'bakup'.\nTry 'stowbox --help' for the options.\n";
        QTest::newRow("cofferview unknown option")
            << "cofferview" << QStringList{"--restore", "a.bk"} << true << 2 << QStringList{}
            << "cofferview: Unknown option 'restore'.\nTry 'cofferview --help' for the options.\n";
    }
    void answersOnTheTerminal() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, offscreen);
        QFETCH(int, status);
        QFETCH(QStringList, out);
        QFETCH(QString, err);
        sb::test::TempDir home;
        const Run r = run(program, arguments, QString::fromStdString(home.str()), offscreen);
        QVERIFY2(r.status == status, qPrintable(QStringLiteral("status %1: %2").arg(r.status).arg(r.err)));
        if (out.isEmpty())
            QCOMPARE(r.out, QString());
        for (const QString& text : out)
            QVERIFY2(r.out.contains(text), qPrintable(r.out));
        if (err.isEmpty())
            QCOMPARE(r.err, QString());
        else
            QVERIFY2(r.err.contains(err), qPrintable(r.err));
        // Without a windowing framework nothing at all is written in the home folder.
        if (!offscreen)
            QVERIFY(std::filesystem::is_empty(home.path()));
    }

    // The framework's own options are its own: "-platform offscreen" names no archive, the path after it does.
    void cofferviewOpensTheArchiveNamedAfterTheFrameworksOptions() {
        sb::test::TempDir home;
        const std::string archive = home.str("a.bk");
        sb::test::writeFile(archive, "");
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, archive.c_str(), IN_OPEN) >= 0);
        bool seen = false;
        const auto opened = [watch, &seen] {
            alignas(inotify_event) char events[4096];
            seen = seen || ::read(watch, events, sizeof events) > 0;
            return seen;
        };

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home.str()));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(STOWBOX_BIN_DIR "/cofferview"),
                      {QStringLiteral("-platform"), QStringLiteral("offscreen"), QString::fromStdString(archive)});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(opened(), 60000);
        process.kill();
        process.waitForFinished();
        ::close(watch);
    }

    // The manual page names every start-up option the program takes.
    void theManualPageListsEveryStartupOption() {
        const QString page = QString::fromStdString(sb::test::readFile(STOWBOX_SOURCE_DIR "/man/stowbox.1"));
        QCOMPARE(sb::gui::startupOptions().size(), std::size_t(5));
        for (const sb::gui::StartupOption& option : sb::gui::startupOptions()) {
            const QString name = QString::fromLatin1(option.option).replace(QLatin1String("-"), QLatin1String("\\-"));
            QVERIFY2(page.contains(QStringLiteral(".B ") + name), option.option);
        }
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
