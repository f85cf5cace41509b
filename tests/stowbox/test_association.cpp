// The *.bk association against a temporary XDG data and config home: checked, written, read back by xdg-mime,
// and failing for a real reason.
#include "platform/file_association.h"
#include "support/window_test_support.h"

#include <QProcess>
#include <QtTest>

namespace fs = std::filesystem;
using sb::test::readFile;
using sb::test::writeFile;

// Each test function gets its own WindowHome, made in init and dropped in cleanup, so association
// files written by one test are never seen by the next; the home's data() and config() folders are
// where the three files and the compiled MIME globs are looked for.
class AssociationTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init before every test function and every data row, so each row of
    // execValuesRoundTrip also starts in a fresh home.
    void init() { m_sandbox = std::make_unique<sb::test::WindowHome>(); }
    void cleanup() { m_sandbox.reset(); }

    // The program folder holds a space, so the Exec line is checked for the whole path to
    // cofferview in double quotes, followed by %f. Because no mimeapps.list existed, the list is
    // expected to hold only the Default Applications section with our one line.
    void writesTheThreeFilesAndReadsThemBack() {
        const sb::FileAssociation association = sb::makeFileAssociation("/opt/stow box");
        QVERIFY(!sb::is_associated(association));
        std::string problem;
        QVERIFY(sb::associate(association, &problem));
        QVERIFY(problem.empty());
        QVERIFY(sb::is_associated(association));

        const std::string package = readFile(sb::mimePackagePath());
        QVERIFY(package.find("type=\"application/x-stowbox-archive\"") != std::string::npos);
        QVERIFY(package.find("<glob pattern=\"*.bk\"/>") != std::string::npos);
        const std::string entry = readFile(sb::desktopEntryPath(association));
        QVERIFY(entry.find("Exec=\"/opt/stow box/cofferview\" %f\n") != std::string::npos);
        QVERIFY(entry.find("MimeType=application/x-stowbox-archive;") != std::string::npos);
        QCOMPARE(
            QString::fromStdString(readFile(sb::mimeAppsListPath())),
            QString("[Default Applications]\napplication/x-stowbox-archive=io.github.stowbox.CofferView.desktop\n"));
        // Compiled by update-mime-database (shared-mime-info) from our package.
        QVERIFY(readFile(m_sandbox->data() / "mime/globs2").find("application/x-stowbox-archive:*.bk") !=
                std::string::npos);
    }

    // xdg-mime runs as a child process, which inherits this process's environment, so it reads the
    // same homes the association was written to. A finish timeout of 20 seconds fails with a note
    // naming the tool.
    void xdgMimeSeesOurDefault() {
        QVERIFY(sb::associate(sb::makeFileAssociation("/opt/stowbox")));
        QProcess query;
        query.start("xdg-mime", {"query", "default", "application/x-stowbox-archive"});
        QVERIFY2(query.waitForFinished(20000), "xdg-mime (xdg-utils) is needed for this test");
        QCOMPARE(query.readAllStandardOutput().trimmed(), QByteArray("io.github.stowbox.CofferView.desktop"));
    }

    // The existing list has other sections, neighbours on both sides of our type, and another
    // program's default (ending in a semicolon). After associating, only that one value changes,
    // the semicolon goes, and every other line and its order stay; the other program's desktop
    // entry is not deleted.
    void anotherProgramsAssociationIsReplacedAndTheRestKept() {
        writeFile(m_sandbox->config() / "mimeapps.list", "[Added Associations]\ntext/plain=gedit.desktop;\n\n"
                                                         "[Default Applications]\n"
                                                         "image/png=viewer.desktop\n"
                                                         "application/x-stowbox-archive=other.desktop;\n"
                                                         "text/html=browser.desktop\n");
        writeFile(m_sandbox->data() / "applications/other.desktop",
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other %f\n");
        const sb::FileAssociation association = sb::makeFileAssociation("/opt/stowbox");
        // A package file that already holds the glob does not by itself make is_associated true
        // here.
        writeFile(sb::mimePackagePath(), "<glob pattern=\"*.bk\"/>");
        QVERIFY(!sb::is_associated(association));

        QVERIFY(sb::associate(association));
        QVERIFY(sb::is_associated(association));
        QCOMPARE(QString::fromStdString(readFile(m_sandbox->config() / "mimeapps.list")),
                 QString("[Added Associations]\ntext/plain=gedit.desktop;\n\n"
                         "[Default Applications]\n"
                         "image/png=viewer.desktop\n"
                         "application/x-stowbox-archive=io.github.stowbox.CofferView.desktop\n"
                         "text/html=browser.desktop\n"));
        QVERIFY(fs::exists(m_sandbox->data() / "applications/other.desktop"));
    }

    // Program paths are matched without regard to case: /opt/StowBox matches /OPT/stowbox, but a
    // path with extra characters does not.
    void aProgramPathDifferingOnlyInCaseIsAssociated() {
        QVERIFY(sb::associate(sb::makeFileAssociation("/opt/StowBox")));
        QVERIFY(sb::is_associated(sb::makeFileAssociation("/OPT/stowbox")));
        QVERIFY(!sb::is_associated(sb::makeFileAssociation("/opt/stowbox2")));
    }

    // A second associate for a new path takes over; the new path reads as not associated until it
    // is associated itself.
    void aMovedProgramIsAssociatedAgain() {
        QVERIFY(sb::associate(sb::makeFileAssociation("/opt/old")));
        const sb::FileAssociation moved = sb::makeFileAssociation("/opt/new");
        QVERIFY(!sb::is_associated(moved));
        QVERIFY(sb::associate(moved));
        QVERIFY(sb::is_associated(moved));
    }

    // Removing either the desktop entry or mimeapps.list is enough for is_associated to be false;
    // associating again between the two removals restores the missing piece.
    void missingPiecesReadAsNotAssociated() {
        const sb::FileAssociation association = sb::makeFileAssociation("/opt/stowbox");
        QVERIFY(sb::associate(association));
        fs::remove(sb::desktopEntryPath(association));
        QVERIFY(!sb::is_associated(association));
        QVERIFY(sb::associate(association));
        fs::remove(sb::mimeAppsListPath());
        QVERIFY(!sb::is_associated(association));
    }

    // The results fix the write order: the MIME package is written before the desktop entry fails,
    // and mimeapps.list, which is never reached, stays absent. The problem text must contain the
    // desktop entry path.
    void anUnwritableFolderFailsAndSaysWhich() {
        // The applications folder cannot be made: a file holds its name.
        writeFile(m_sandbox->data() / "applications", "in the way");
        const sb::FileAssociation association = sb::makeFileAssociation("/opt/stowbox");
        std::string problem;
        QVERIFY(!sb::associate(association, &problem));
        QVERIFY2(problem.find(sb::desktopEntryPath(association)) != std::string::npos, problem.c_str());
        QVERIFY(!sb::is_associated(association));
        // What was written before the failure stays.
        QVERIFY(fs::exists(sb::mimePackagePath()));
        QVERIFY(!fs::exists(sb::mimeAppsListPath()));
    }

    // Each row holds characters the Exec quoting must carry: spaces, double quotes, a dollar sign,
    // backticks, a backslash and a percent sign.
    void execValuesRoundTrip_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/usr/bin/cofferview";
        QTest::newRow("spaces") << "/home/a b/my programs/cofferview";
        QTest::newRow("quotes and dollars") << "/opt/\"x\"/$HOME/`y`/cofferview";
        QTest::newRow("backslash and percent") << "/opt/a\\b/100%/cofferview";
    }
    // desktopExecValue followed by execProgram must give back the input unchanged, and the value
    // must always end in a closing quote then " %f".
    void execValuesRoundTrip() {
        QFETCH(QString, program);
        const std::string value = sb::desktopExecValue(program.toStdString());
        QCOMPARE(QString::fromStdString(sb::execProgram(value)), program);
        QVERIFY(value.ends_with("\" %f"));
    }

private:
    // Null between test functions; init replaces it before each one.
    std::unique_ptr<sb::test::WindowHome> m_sandbox;
};

QTEST_MAIN(AssociationTest)
#include "test_association.moc"
