// The crash handler in a real process that crashes: a stand-in faultsnap beside it records its arguments and
// whether the crashed process was still alive while it ran; the process must still die of its own signal.
#include "platform/crash_handler.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The spawned children get this process's environment, including FAULTSNAP_RECORD set in
// initTestCase.
extern char** environ;

namespace fs = std::filesystem;
using sb::test::readFile;
using sb::test::writeFile;

namespace {

struct ChildResult {
    // Holds the terminating signal number; it stays 0 both for a normal exit and when the spawn
    // fails.
    int signal = 0; // 0 when the child exited normally
    QString output;
};

// Runs crash_child with how as its argument; stdout is collected, the status decoded.
ChildResult runCrashChild(const QString& how) {
    // The child's stdout is the pipe's write end. The parent closes its own copy, so the read loop
    // meets end-of-file once the child dies, and reads everything before waitpid.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const QByteArray program = CRASH_CHILD;
    const QByteArray argument = how.toUtf8();
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(argument.constData()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    ChildResult result;
    QByteArray output;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, got);
    close(pipeFds[0]);
    // A failed spawn returns signal 0 with no output, which fails every signal comparison.
    if (spawned != 0)
        return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // The child prints its process id and thread id separated by one space.
    result.output = QString::fromUtf8(output).trimmed();
    return result;
}

const fs::path childFolder() {
    return fs::path(CRASH_CHILD).parent_path();
}

} // namespace

class CrashHandlerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // No core files from the children that crash on purpose.
        rlimit none{0, 0};
        // A zero soft and hard limit stops core files from the children that crash on purpose.
        setrlimit(RLIMIT_CORE, &none);
        qputenv("FAULTSNAP_RECORD", QByteArray::fromStdString(m_dir.str("record")));
    }
    void cleanup() {
        fs::remove(childFolder() / sb::kFaultSnapName);
        fs::remove(m_dir.path() / "record");
    }

    void startsFaultSnapAndDiesOfItsSignal_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("signal");
        // Only the uncaught exception case expects a pointers value of 0.
        QTest::addColumn<bool>("hasPointers");
        QTest::newRow("segmentation fault") << "segv" << SIGSEGV << true;
        QTest::newRow("abort") << "abort" << SIGABRT << true;
        QTest::newRow("uncaught exception") << "terminate" << SIGABRT << false;
        QTest::newRow("bus error") << "bus" << SIGBUS << true;
        QTest::newRow("illegal instruction") << "ill" << SIGILL << true;
        QTest::newRow("arithmetic fault") << "fpe" << SIGFPE << true;
        QTest::newRow("stack overflow") << "overflow" << SIGSEGV << true;
    }
    void startsFaultSnapAndDiesOfItsSignal() {
        QFETCH(QString, how);
        QFETCH(int, signal);
        QFETCH(bool, hasPointers);
        // Lines: its own path, its arguments, then whether the crashed process was alive meanwhile.
        writeFile(childFolder() / sb::kFaultSnapName,
                  "#!/bin/sh\n"
                  "pid=${1#process-id:}\n"
                  "sleep 0.2\n"
                  "if kill -0 \"$pid\"; then alive=alive; else alive=gone; fi\n"
                  "printf '%s\\n' \"$0\" \"$@\" \"$alive\" > \"$FAULTSNAP_RECORD\"\n");
        // Only the owner may run the script, which is enough for the crashing child.
        fs::permissions(childFolder() / sb::kFaultSnapName, fs::perms::owner_all);

        const ChildResult result = runCrashChild(how);
        QCOMPARE(result.signal, signal);
        const QStringList ids = result.output.split(' ');
        QCOMPARE(ids.size(), 2);

        const QStringList record =
            QString::fromStdString(readFile(m_dir.path() / "record")).split('\n', Qt::SkipEmptyParts);
        // Five lines: the script's path, process-id, thread-id, pointers, then alive or gone from
        // the kill -0 check made 0.2 s after start.
        QCOMPARE(record.size(), 5);
        QCOMPARE(record[0], QString::fromStdString((childFolder() / sb::kFaultSnapName).string()));
        QCOMPARE(record[1], "process-id:" + ids[0]);
        QCOMPARE(record[2], "thread-id:" + ids[1]);
        QVERIFY(record[3].startsWith("pointers:"));
        bool number = false;
        // mid(9) skips the nine characters of "pointers:"; for example "pointers:0" leaves "0",
        // which parses with number true and compares as no pointers.
        const qulonglong pointers = record[3].mid(9).toULongLong(&number);
        QVERIFY(number);
        QCOMPARE(pointers != 0, hasPointers);
        // alive shows the crashed process still existed 0.2 s into the dump program's run.
        QCOMPARE(record[4], QString("alive"));
    }

    void withoutFaultSnapTheCrashIsUnchanged() {
        const ChildResult result = runCrashChild("segv");
        QCOMPARE(result.signal, SIGSEGV);
        QVERIFY(!fs::exists(m_dir.path() / "record"));
    }

    void aDumpProgramThatFailsStillLetsTheProcessDie() {
        // A dump program that exits with status 3 still lets the child die of its own SIGABRT.
        writeFile(childFolder() / sb::kFaultSnapName, "#!/bin/sh\nexit 3\n");
        fs::permissions(childFolder() / sb::kFaultSnapName, fs::perms::owner_all);
        QCOMPARE(runCrashChild("abort").signal, SIGABRT);
    }

    void theMainProgramInstallsItAtStartUp() {
        // A copy of the real program in a folder of its own, with the stand-in faultsnap beside it.
        const fs::path folder = m_dir.path() / "program";
        fs::create_directories(folder);
        fs::copy_file(fs::path(STOWBOX_BIN_DIR) / "stowbox", folder / "stowbox");
        writeFile(folder / sb::kFaultSnapName, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAULTSNAP_RECORD\"\n");
        fs::permissions(folder / sb::kFaultSnapName, fs::perms::owner_all);

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString home = QString::fromStdString(m_dir.str("home"));
        environment.insert("HOME", home);
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_STATE_HOME", home + "/.local/state");
        environment.insert("STOWBOX_REGISTRY", QString::fromStdString(m_dir.str("registry")));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.start(QString::fromStdString((folder / "stowbox").string()), {});
        QVERIFY(program.waitForStarted());
        // The association is checked after the handler is installed: once it is written, the handler is in.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(m_dir.path() / "home/.config/mimeapps.list"), 30000);
        const qint64 pid = program.processId();
        ::kill(static_cast<pid_t>(pid), SIGSEGV);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        const QStringList record =
            QString::fromStdString(readFile(m_dir.path() / "record")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(record.size(), 3);
        QCOMPARE(record[0], QString("process-id:%1").arg(pid));
    }

private:
    // One temporary folder serves every case; the record and the program copy live under it.
    sb::test::TempDir m_dir;
};

QTEST_MAIN(CrashHandlerTest)
#include "test_crash_handler.moc"
