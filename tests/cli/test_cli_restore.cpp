// stowbox-cli list and restore, run as a real process against real archives, home and registry folders.
#include "archive/archive_writer.h"
#include "archive/box_codec.h"
#include "archive/reg_entry.h"
#include "common/text.h"
#include "platform/registry.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>

// Exercises the list and restore subcommands of stowbox-cli as real processes against archives
// built by hand. runCli builds the child's environment from this process's own, drops five folder
// variables and adds the test's HOME and STOWBOX_REGISTRY, then spawns the binary, optionally
// behind a wrapper command, with stdout and stderr going to files. addStored writes one files row
// through ArchiveWriter and, for non-empty text, one encoded chunk. CliRestore's SetUp builds a
// fixed archive with two profiles, an orphan file and one registry key, and theme() reads that key
// back from the test's registry folder.
extern char** environ;

namespace fs = std::filesystem;

namespace sb {
namespace {

using test::TempDir;

// status is the child's exit code, or -1 when it did not spawn or did not exit normally.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs stowbox-cli with args and the environment changed by env; captures stdout and stderr through files.
// With interruptAtStart the program starts with SIGINT blocked and one already sent to it, as if Ctrl-C were
// pressed the moment it starts waiting for its worker.
Result runCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const fs::path& scratch, const std::vector<std::string>& prefix = {}, bool interruptAtStart = false) {
    // A map keeps each name once, so the overrides below replace inherited values instead of
    // adding duplicates.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        // Entries without '=' are dropped.
        const std::size_t eq = kv.find('=');
        if (eq != std::string::npos)
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Unless env sets them again, the child gets no inherited value for these; the expected paths
    // such as ~/.config/app follow from HOME alone.
    for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        vars.erase(name);
    // Applied after the erase, so env may set any of those names again.
    for (const auto& [k, v] : env)
        vars[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envStrings is complete before any pointer is taken, so no reallocation can move the strings
    // afterwards.
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // The wrapper's words come first, so the wrapper runs and starts the binary with the rest of
    // argv.
    std::vector<std::string> argStrings = prefix;
    argStrings.push_back(STOWBOX_CLI);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // The file names are fixed inside scratch, so each call truncates the captures of the previous
    // one.
    const std::string outPath = (scratch / "cli.out").string();
    const std::string errPath = (scratch / "cli.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A blocked SIGINT stays blocked across exec, so the signal sent below waits pending until the
    // program unblocks it; it cannot arrive before the program is ready for it.
    if (interruptAtStart) {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        posix_spawnattr_setsigmask(&attr, &interrupt);
        // Without POSIX_SPAWN_SETSIGMASK the mask set above would be ignored.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid = 0;
    Result r;
    // posix_spawnp searches PATH for argv[0], which the wrapper names such as setpriv or unshare
    // need.
    if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) == 0) {
        // Sent straight after the spawn; because the child starts with SIGINT blocked, the signal
        // stays pending however the timing falls.
        if (interruptAtStart)
            ::kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal reports -1.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    r.out = test::readFile(outPath);
    r.err = test::readFile(errPath);
    return r;
}

// Inserts a files row with the text's size, a compressed size of 0 and a fixed time, and returns
// its row id. Empty text gets no chunk at all, so that row has size 0 and no box.
std::int64_t addStored(ArchiveWriter& w, const std::string& storedPath, std::int64_t appId, const std::string& text) {
    Statement insert(w.connection(), "insert into files(path_name, size, compressed_size, app_id, mod_time) "
                                     "values(?, ?, 0, ?, '2020-Jan-01 00:00:00')");
    insert.bindText(1, storedPath);
    insert.bindInt64(2, static_cast<std::int64_t>(text.size()));
    insert.bindInt64(3, appId);
    insert.step();
    // The new row's id ties the chunk to its row; it is read on the same connection straight after
    // the insert.
    const std::int64_t id = sqlite3_last_insert_rowid(w.connection());
    // All of the text goes into one chunk at index 0; OnATerminalProgressIsShown writes several
    // chunks by itself.
    if (!text.empty())
        w.insertFileBox(id, 0,
                        ArchiveWriter::encodeChunk(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return id;
}

class CliRestore : public ::testing::Test {
protected:
    // Both folders exist before any run, and registry() serves as STOWBOX_REGISTRY for every
    // child.
    void SetUp() override {
        fs::create_directories(home());
        fs::create_directories(registry());
        env = {{"HOME", home().string()}, {"STOWBOX_REGISTRY", registry().string()}};
        ArchiveWriter w;
        ASSERT_TRUE(w.create(archive()));
        w.begin();
        const auto mail = w.appId("Mail");
        const auto editor = w.appId("Editor");
        addStored(w, "%USERPROFILE%/mail/inbox.txt", mail, "dear user");
        addStored(w, "%USERPROFILE%/editor/init.cfg", editor, "tabs=4");
        // No profile name is ever given for id 42, so list shows this row as (none) with size 0.
        addStored(w, "%USERPROFILE%/stray/orphan.txt", 42, ""); // its profile is not in the archive
        const std::int64_t reg = w.insertRegRow(HKEY_CURRENT_USER, "Software\\Editor", editor);
        // REG_SZ data is UTF-16LE with a terminating NUL of two zero bytes: the 4 characters of
        // "dark" give 10 bytes.
        std::vector<std::uint8_t> data = utf8ToUtf16LeBytes("dark");
        data.insert(data.end(), {0, 0});
        w.insertRegBox(reg, 0, RegValueRecord("Theme", REG_SZ, data).bytes());
        w.commit();
    }

    fs::path home() const { return dir.path() / "home"; }
    fs::path registry() const { return dir.path() / "registry"; }
    std::string archive() const { return dir.str("box.bk"); }
    // Every run uses the fixture's env and writes its captures into the scratch folder.
    Result run(const std::vector<std::string>& args) { return runCli(args, env, dir.path()); }

    // A new archive in the scratch folder with (stored path, profile, content) rows.
    std::string archiveOf(const std::string& name, const std::vector<std::array<std::string, 3>>& rows) {
        const std::string path = dir.str(name);
        ArchiveWriter w;
        EXPECT_TRUE(w.create(path));
        w.begin();
        // Each row looks up its profile id by name, so rows that name the same profile share one
        // id.
        for (const auto& [stored, profile, content] : rows)
            addStored(w, stored, w.appId(profile), content);
        w.commit();
        return path;
    }

    // Reads Software\Editor's Theme value in this process, with ScopedEnv pointing the registry
    // code at the test's folder. It returns <no key> or <no value> so a test can tell which part
    // is absent.
    std::string theme() {
        test::ScopedEnv reg("STOWBOX_REGISTRY", registry().string());
        RegKey key;
        if (regOpenKey(HKEY_CURRENT_USER, "Software\\Editor", key.put()) != ERROR_SUCCESS)
            return "<no key>";
        std::string text;
        return regGetString(key.get(), "Theme", &text) == ERROR_SUCCESS ? text : "<no value>";
    }

    TempDir dir;
    std::map<std::string, std::string> env;
};

TEST_F(CliRestore, ListPrintsOneTabSeparatedLinePerRowInLoaderOrder) {
    Result r = run({"list", archive()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The columns are kind, size, profile and path; %USERPROFILE% shows as ~ and the orphan's
    // profile as (none).
    EXPECT_EQ(r.out, "File\t9\tMail\t~/mail/inbox.txt\n"
                     "File\t6\tEditor\t~/editor/init.cfg\n"
                     "File\t0\t(none)\t~/stray/orphan.txt\n"
                     "Registry\t32\tEditor\tHKEY_CURRENT_USER\\Software\\Editor\n");

    // --profile keeps only Editor's rows, and --raw prints the paths as stored.
    r = run({"list", "--profile", "Editor", "--raw", archive()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "File\t6\tEditor\t%USERPROFILE%/editor/init.cfg\n"
                     "Registry\t32\tEditor\tHKEY_CURRENT_USER\\Software\\Editor\n");

    // An unknown profile name is a usage error and gives exit 2.
    EXPECT_EQ(run({"list", "--profile", "Nope", archive()}).status, 2);
}

// A stored path reads as the folder it goes to for this user; --raw and --json keep the stored form, and --path
// takes either.
TEST_F(CliRestore, PathsReadAsTheUserKnowsThemAndAsStoredOnRequest) {
    const std::string box = archiveOf("paths.bk", {{"%APPDATA%/app/x.ini", "App", "a"},
                                                   {"%LOCALAPPDATA%/app/cache", "App", "b"},
                                                   {"%USERPROFILE%/notes.txt", "App", "c"}});
    Result r = run({"list", box});
    // %APPDATA% and %LOCALAPPDATA% are shown under HOME as .config and .local/share, since runCli
    // leaves the XDG folder variables unset.
    EXPECT_EQ(r.out, "File\t1\tApp\t~/.config/app/x.ini\n"
                     "File\t1\tApp\t~/.local/share/app/cache\n"
                     "File\t1\tApp\t~/notes.txt\n");
    r = run({"list", "--raw", box});
    EXPECT_EQ(r.out, "File\t1\tApp\t%APPDATA%/app/x.ini\n"
                     "File\t1\tApp\t%LOCALAPPDATA%/app/cache\n"
                     "File\t1\tApp\t%USERPROFILE%/notes.txt\n");
    r = run({"list", "--json", box});
    EXPECT_NE(r.out.find("\"path\": \"%APPDATA%/app/x.ini\""), std::string::npos) << r.out;
    // Either form of the pattern picks the same single file; each round removes the restored file
    // so the next one starts clean.
    for (const char* pattern : {"~/.config/app/*", "%APPDATA%/app/*"}) {
        r = run({"restore", "--path", pattern, box});
        EXPECT_EQ(r.status, 0) << pattern << r.err;
        EXPECT_TRUE(fs::exists(home() / ".config/app/x.ini")) << pattern;
        EXPECT_FALSE(fs::exists(home() / "notes.txt")) << pattern;
        fs::remove(home() / ".config/app/x.ini");
    }
}

// list and restore tell the same thing about a path that is no archive, before SQLite sees it, and create nothing.
TEST_F(CliRestore, ListAndRestoreSayTheSameAboutWhatIsNoArchive) {
    fs::create_directories(dir.path() / "folder.bk");
    test::writeFile(dir.path() / "text.bk", "just some words, no database");
    test::writeFile(dir.path() / "empty.bk", "");
    // Each case pairs a path with the message that both commands must print after their own name:
    // a missing path, a folder, a text file and an empty file.
    const std::pair<std::string, std::string> cases[] = {
        {dir.str("missing.bk"), "No such archive: " + dir.str("missing.bk")},
        {dir.str("folder.bk"), dir.str("folder.bk") + " is a folder, not an archive"},
        {dir.str("text.bk"), dir.str("text.bk") + " is not a Stowbox archive"},
        {dir.str("empty.bk"), dir.str("empty.bk") + " is not a Stowbox archive"},
    };
    for (const auto& [path, message] : cases) {
        for (const char* command : {"list", "restore"}) {
            const Result r = run({command, path});
            EXPECT_EQ(r.status, 2) << command << " " << path;
            EXPECT_EQ(r.out, "");
            // Nothing goes to stdout and the exit is 2: the check comes before anything is listed
            // or restored.
            EXPECT_EQ(r.err, "stowbox-cli " + std::string(command) + ": " + message + "\n");
        }
    }
    // No file is created for the missing path, and the empty file keeps size 0, so nothing was
    // written into it.
    EXPECT_FALSE(fs::exists(dir.path() / "missing.bk"));
    EXPECT_EQ(fs::file_size(dir.path() / "empty.bk"), 0u);
}

// Scheduled archives store the custom items as "Custom item", the window's and the command line's as "Custom
// items": a restore by profile takes either name for either.
TEST_F(CliRestore, EitherNameOfTheCustomItemsRestoresThem) {
    // The archive is rebuilt for each stored name under the same file name and is removed at the
    // end of that round.
    for (const char* stored : {"Custom item", "Custom items"}) {
        const std::string box = archiveOf(
            "custom.bk", {{"%USERPROFILE%/extra/a.txt", stored, "a"}, {"%USERPROFILE%/other/b.txt", "Other", "b"}});
        // The typed name is also compared without case, as "custom ITEMS" shows.
        for (const char* typed : {"Custom items", "Custom item", "custom ITEMS"}) {
            const Result r = run({"restore", "--profile", typed, box});
            EXPECT_EQ(r.status, 0) << stored << " / " << typed << r.err;
            EXPECT_TRUE(fs::exists(home() / "extra/a.txt")) << stored << " / " << typed;
            // Other's file stays absent, which shows that the profile filter was applied.
            EXPECT_FALSE(fs::exists(home() / "other/b.txt")) << stored << " / " << typed;
            fs::remove(home() / "extra/a.txt");
        }
        fs::remove(box);
    }
}

// Control characters would break the one-line-per-item output (or drive the terminal); they are written as \xHH,
// everything else exactly as stored.
TEST_F(CliRestore, ListKeepsEveryItemOnOneLine) {
    const std::string odd = dir.str("odd.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(odd));
        w.begin();
        // Tab, newline and escape appear in both the path and the profile name; the backslash is
        // an ordinary byte.
        addStored(w, "%USERPROFILE%/a\tb\nc\\d\x1b[31m.txt", w.appId("Tab\tName"), "x");
        w.commit();
    }
    const Result r = run({"list", odd});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each control byte becomes \x and two lower-case hex digits (09, 0a, 1b), while the backslash
    // and printable bytes stay as they are.
    EXPECT_EQ(r.out, "File\t1\tTab\\x09Name\t~/a\\x09b\\x0ac\\d\\x1b[31m.txt\n");
}

TEST_F(CliRestore, RestoreAllProfilesPutsEverythingBack) {
    Result r = run({"restore", archive()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(home() / "mail/inbox.txt"), "dear user");
    EXPECT_EQ(test::readFile(home() / "editor/init.cfg"), "tabs=4");
    EXPECT_TRUE(fs::exists(home() / "stray/orphan.txt")) << "an item whose profile is missing is restored too";
    EXPECT_EQ(theme(), "dark");
    // The log names each item with ~ for the home folder.
    EXPECT_NE(r.out.find("File created: ~/mail/inbox.txt\n"), std::string::npos);
    EXPECT_NE(r.out.find("Registry created: HKEY_CURRENT_USER\\Software\\Editor\n"), std::string::npos);
    // rfind landing at size - 6 means the output ends with exactly the six bytes of "Done.\n".
    EXPECT_EQ(r.out.rfind("Done.\n"), r.out.size() - 6);
}

TEST_F(CliRestore, DryRunAndTargetRootLeaveHomeAndRegistryAlone) {
    Result r = run({"restore", "--dry-run", "--profile", "Editor", archive()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Would create file: ~/editor/init.cfg"), std::string::npos);
    EXPECT_NE(r.out.find("Would create registry: HKEY_CURRENT_USER\\Software\\Editor"), std::string::npos);
    // --profile Editor leaves out Mail's inbox and the orphan.
    EXPECT_EQ(r.out.find("inbox"), std::string::npos);
    EXPECT_EQ(r.out.find("orphan"), std::string::npos);
    EXPECT_FALSE(fs::exists(home() / "editor"));
    // The registry key was not created either.
    EXPECT_EQ(theme(), "<no key>");

    const fs::path inspect = dir.path() / "inspect";
    r = run({"restore", "--target-root", inspect.string(), archive()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // --target-root puts each file at its absolute path below the root: home's path, with its
    // leading / dropped, joined to inspect.
    EXPECT_EQ(test::readFile(inspect / home().relative_path() / "editor/init.cfg"), "tabs=4");
    EXPECT_FALSE(fs::exists(home() / "editor"));
    // With --target-root the registry is left alone too.
    EXPECT_EQ(theme(), "<no key>");
}

TEST_F(CliRestore, ExitStatusTellsFailuresAndUnreadableArchives) {
    // A folder where a file must go makes that one item fail.
    fs::create_directories(home() / "mail/inbox.txt");
    Result r = run({"restore", archive()});
    // Exit 1 means at least one item failed; the other items are still restored, as init.cfg
    // shows.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[err] Err: Cannot open file for write!, file=~/mail/inbox.txt"), std::string::npos) << r.out;
    EXPECT_EQ(test::readFile(home() / "editor/init.cfg"), "tabs=4");

    test::writeFile(dir.path() / "text.bk", "not an archive");
    // An unreadable or missing archive gives exit 2, and so does a restore that names no archive.
    EXPECT_EQ(run({"restore", dir.str("text.bk")}).status, 2);
    EXPECT_EQ(run({"restore", dir.str("missing.bk")}).status, 2);
    EXPECT_FALSE(fs::exists(dir.path() / "missing.bk"));
    EXPECT_EQ(run({"restore", "--profile", "Nope", archive()}).status, 2);
    EXPECT_EQ(run({"restore"}).status, 2);
}

TEST_F(CliRestore, StoppedRestoreExits130AndSaysHowFarItGot) {
    std::vector<std::array<std::string, 3>> rows;
    // 2000 items give the restore plenty still to do when it stops.
    for (int i = 0; i < 2000; ++i)
        rows.push_back({"%USERPROFILE%/many/f" + std::to_string(i), "Many", "x"});
    const std::string many = archiveOf("many.bk", rows);
    const Result r = runCli({"restore", many}, env, dir.path(), {}, true);
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_NE(r.err.find("Restore stopped: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" remaining items were not restored."), std::string::npos) << r.err;
    // A stopped restore still ends with its Done. line.
    EXPECT_EQ(r.out.rfind("Done.\n"), r.out.size() - 6);
    std::error_code ec;
    // Fewer than 2000 files exist, so the restore stopped partway; ec keeps a missing folder from
    // throwing and makes it count as 0.
    EXPECT_LT(std::distance(fs::directory_iterator(home() / "many", ec), fs::directory_iterator()), 2000);
}

// A stored path in /proc would write into the restoring process's own output.
TEST_F(CliRestore, PathInProcIsRefusedWithAFailureLine) {
    const std::string proc =
        archiveOf("proc.bk", {{"/proc/self/fd/1", "Odd", "INJECTED\n"}, {"%USERPROFILE%/fine.txt", "Odd", "fine"}});
    const Result r = run({"restore", proc});
    EXPECT_EQ(r.status, 1);
    // The content never reaches stdout, so nothing was written through fd 1.
    EXPECT_EQ(r.out.find("INJECTED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[err] Err: Refused path \"/proc/self/fd/1\": it lies in /proc"), std::string::npos) << r.out;
    // The refusal fails only that item: the exit is 1, and the other file is still restored.
    EXPECT_EQ(test::readFile(home() / "fine.txt"), "fine");
}

// The erase pass asks the user's own profile scripts what the profile owns: the shipped SSH client profile names
// files one by one, so ~/.ssh itself is never emptied.
TEST_F(CliRestore, ErasePassNeverTrashesWhatTheProfileDoesNotOwn) {
    test::writeFile(home() / ".ssh/config", "Host old\n");
    test::writeFile(home() / ".ssh/id_ed25519", "PRIVATE KEY");
    // SSH client is a shipped profile, while no script declares Retired profile, so no folder is
    // emptied for the latter.
    const std::string ssh = archiveOf("ssh.bk", {{"%USERPROFILE%/.ssh/config", "SSH client", "Host *\n"},
                                                 {"%USERPROFILE%/stray/file.txt", "Retired profile", "stray"}});
    test::writeFile(home() / "stray/keep.txt", "keep");
    const Result r = run({"restore", "--erase-dirs", ssh});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The key file, which the archive does not hold, survives.
    EXPECT_EQ(test::readFile(home() / ".ssh/id_ed25519"), "PRIVATE KEY");
    EXPECT_EQ(test::readFile(home() / ".ssh/config"), "Host *\n");
    EXPECT_EQ(test::readFile(home() / "stray/keep.txt"), "keep");
    EXPECT_NE(r.out.find("No folders emptied for profile Retired profile: the current profile catalogue does not "
                         "declare it\n"),
              std::string::npos)
        << r.out;
    // There is no "Moved the contents of" line at all, so no folder was emptied for either
    // profile.
    EXPECT_EQ(r.out.find("Moved the contents of"), std::string::npos) << r.out;

    // --no-trash replaces without keeping the current content.
    test::writeFile(home() / ".ssh/config", "Host edited\n");
    EXPECT_EQ(run({"restore", "--no-trash", "--profile", "SSH client", ssh}).status, 0);
    // The edited config is overwritten; the trash holds only the "Host old" copy from the first
    // run, and no config.2 was added.
    EXPECT_EQ(test::readFile(home() / ".ssh/config"), "Host *\n");
    EXPECT_FALSE(fs::exists(home() / ".local/share/Trash/files/config.2"));
    EXPECT_EQ(test::readFile(home() / ".local/share/Trash/files/config"), "Host old\n");
}

// The preview says per file and key whether the restore would create, replace or keep it, with totals; the run
// says what it did in the same words and does not rewrite what it keeps.
TEST_F(CliRestore, DryRunPreviewsAndTheRunReportsInTheSameWords) {
    test::writeFile(home() / "mail/inbox.txt", "dear user");
    test::writeFile(home() / "editor/init.cfg", "tabs=8");
    // Taken before both runs, so the checks below can show that a kept file is not rewritten.
    struct stat before {};
    ASSERT_EQ(::stat((home() / "mail/inbox.txt").c_str(), &before), 0);
    const std::string h = "~"; // the log names places in the home folder as the user does

    Result r = run({"restore", "--dry-run", archive()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The three files cover all three outcomes: inbox already matches, init.cfg differs and orphan
    // is absent; the key does not exist yet.
    for (const std::string& line :
         {"Would keep file: " + h + "/mail/inbox.txt (same content)\n",
          "Would replace file: " + h + "/editor/init.cfg (content differs)\n",
          "Would create file: " + h + "/stray/orphan.txt\n",
          std::string("Preview: files: 1 to create, 1 to replace, 1 to keep; registry keys: 1 to create, 0 to "
                      "replace, 0 to keep\n")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // A dry run restores nothing, and init.cfg still reads tabs=8.
    EXPECT_EQ(r.out.find("File restored"), std::string::npos) << r.out;
    EXPECT_EQ(test::readFile(home() / "editor/init.cfg"), "tabs=8");

    r = run({"restore", "--no-trash", archive()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& line :
         {"File kept: " + h + "/mail/inbox.txt (same content)\n",
          "File replaced: " + h + "/editor/init.cfg (content differs)\n", "File created: " + h + "/stray/orphan.txt\n",
          std::string("Summary: files: 1 created, 1 replaced, 1 kept, 0 failed; registry keys: 1 created, 0 "
                      "replaced, 0 kept, 0 failed\n")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(test::readFile(home() / "editor/init.cfg"), "tabs=4");
    struct stat after {};
    ASSERT_EQ(::stat((home() / "mail/inbox.txt").c_str(), &after), 0);
    // The same inode means the file was not swapped for a new one, and the same mtime down to the
    // nanosecond means it was not written to.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Everything there now: a second run keeps all of it.
    r = run({"restore", "--dry-run", archive()});
    // After the real run the three files and the key all match, so all four are kept.
    EXPECT_NE(r.out.find("Preview: files: 0 to create, 0 to replace, 3 to keep; registry keys: 0 to create, 0 to "
                         "replace, 1 to keep\n"),
              std::string::npos)
        << r.out;
}

TEST_F(CliRestore, PathChoosesSingleFilesFoldersAndKeys) {
    // The two --path options add up: a folder matches the file beneath it, and a key path matches
    // that key.
    Result r =
        run({"restore", "--path", "%USERPROFILE%/mail", "--path", "HKEY_CURRENT_USER\\Software\\Editor", archive()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(home() / "mail/inbox.txt"), "dear user");
    EXPECT_FALSE(fs::exists(home() / "editor"));
    EXPECT_FALSE(fs::exists(home() / "stray"));
    EXPECT_EQ(theme(), "dark");

    // The form with "=" works too; *.cfg matches only init.cfg.
    r = run({"restore", "--path=*.cfg", archive()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(home() / "editor/init.cfg"), "tabs=4");
    EXPECT_FALSE(fs::exists(home() / "stray"));

    // A pattern that matches nothing (here: nothing of the named profile) is a mistake, not an empty restore.
    r = run({"restore", "--profile", "Editor", "--path", "%USERPROFILE%/mail/*", archive()});
    EXPECT_EQ(r.status, 2);
    // The message names the pattern that matched nothing.
    EXPECT_NE(r.err.find("no item of the chosen profiles matches --path %USERPROFILE%/mail/*"), std::string::npos)
        << r.err;
}

// Absolute stored paths outside the home are listed and need --outside-home; nothing at all is written without it.
TEST_F(CliRestore, OutsideTheHomeNeedsItsOwnOption) {
    const fs::path outside = dir.path() / "elsewhere/etc.conf";
    const std::string odd =
        archiveOf("outside.bk", {{"%USERPROFILE%/in.txt", "Odd", "in"}, {outside.string(), "Odd", "out"}});
    // A dry run lists the outside path and still succeeds.
    Result r = run({"restore", "--dry-run", odd});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Outside the home folder: " + outside.string() + "\n"), std::string::npos) << r.out;

    r = run({"restore", odd});
    // The real run lists the path the same way, then stops with exit 2 before writing anything,
    // not even the file inside the home.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("Outside the home folder: " + outside.string() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("1 file goes outside your home folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--outside-home"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(home() / "in.txt"));

    r = run({"restore", "--outside-home", odd});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(outside), "out");
    EXPECT_EQ(test::readFile(home() / "in.txt"), "in");
}

// More than the free space is refused, also with --outside-home, on a real small tmpfs.
TEST_F(CliRestore, MoreThanTheFreeSpaceIsRefused) {
    const fs::path small = home() / "small";
    // A 128 KiB tmpfs is mounted at small, where the 300,000-byte file cannot fit.
    const test::SmallDisk tmpfs(small, "size=128k");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string big = archiveOf("big.bk", {{"%USERPROFILE%/small/big.bin", "Big", std::string(300000, 'b')}});
    // --outside-home does not lift the free-space check.
    const Result r = run({"restore", "--outside-home", big});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // 300,000 / 1024 = 292.97, shown as 293.0 KiB, with the exact byte count in parentheses.
    EXPECT_NE(r.out.find("[err] Not enough free space: Writes 293.0 KiB (300,000 bytes) to the file system of " +
                         small.string()),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("not enough free space"), std::string::npos) << r.err;
    // The restore was refused before any write: the small disk is still empty.
    EXPECT_TRUE(fs::is_empty(small));
}

// A NUL byte in a stored path is shown, not where the message ends.
TEST_F(CliRestore, PathWithANulByteIsShownWhole) {
    // 21 counts the NUL: "%USERPROFILE%/" is 14 bytes, and a, NUL and b.txt add 7; without the
    // length the string would end at the NUL.
    const std::string nul = archiveOf("nul.bk", {{std::string("%USERPROFILE%/a\0b.txt", 21), "Odd", "x"}});
    const Result r = run({"restore", nul});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The NUL shows as \x00 in both the reason and the file= part, and the rest of the path
    // follows it.
    EXPECT_NE(r.out.find("[err] Err: Refused path \"%USERPROFILE%/a\\x00b.txt\": it holds a NUL character!, "
                         "file=%USERPROFILE%/a\\x00b.txt\n"),
              std::string::npos)
        << r.out;
}

// On a terminal a long restore shows a live status line with the bytes written, like a backup, and always ends
// with its summary.
TEST_F(CliRestore, OnATerminalProgressIsShown) {
    const std::string big = dir.str("big.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(big));
        w.begin();
        // Three whole chunks plus 5 bytes, so the progress line reports points before the end.
        const std::string content(3 * kChunkSize + 5, 'q');
        // With empty text addStored writes no chunk; the size and the chunks are set below.
        const std::int64_t id = addStored(w, "%USERPROFILE%/big.bin", w.appId("Big"), "");
        Statement size(w.connection(), "update files set size = ? where id = ?");
        size.bindInt64(1, static_cast<std::int64_t>(content.size()));
        size.bindInt64(2, id);
        size.step();
        // Chunks are numbered from 0 in order, and the last one holds the 5 remaining bytes.
        for (std::size_t pos = 0, index = 0; pos < content.size(); pos += kChunkSize, ++index) {
            const std::size_t n = std::min(kChunkSize, content.size() - pos);
            w.insertFileBox(id, static_cast<std::uint32_t>(index),
                            ArchiveWriter::encodeChunk(reinterpret_cast<const std::uint8_t*>(content.data()) + pos, n));
        }
        w.commit();
    }
    int master = -1;
    // forkpty gives the child a terminal as its controlling tty, and the parent reads whatever the
    // child writes there from master.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only these variables change here; unlike a runCli child, this one keeps every variable
        // it inherits, the folder variables included.
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1); // only stderr on the terminal: the status line goes there
        ::execl(STOWBOX_CLI, STOWBOX_CLI, "restore", big.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
        // The loop ends once read returns 0 or an error after the child's side of the terminal
        // closes.
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    // After the first of three chunks, 1,024,000 of 3,072,005 bytes is 33%; \r\033[K returns to
    // the start of the line and clears it, so each update overwrites the one before.
    EXPECT_NE(seen.find("\r\033[KRestoring file 1 of 1, 1000.0 KiB (1,024,000 bytes) of 2.9 MiB (3,072,005 bytes) "
                        "written (33%)"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("(100%)"), std::string::npos) << seen;
    // 3 × 1,024,000 + 5 = 3,072,005 bytes, the total that the progress line names.
    EXPECT_EQ(test::readFile(home() / "big.bin").size(), 3u * 1024000 + 5);
}

// A file the user may write in a folder the user may not add to is not written in place, where a kill or a full
// disk would cut it short: it fails with the reason and keeps its content.
TEST_F(CliRestore, WritableFileInAFolderOfAnotherOwnerFailsAndKeepsItsContent) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the restore as another user";
    // Lets the other user enter the scratch folder, where it must reach both the archive and the
    // home.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    test::writeFile(home() / "mail/inbox.txt", "old mail");
    // The file belongs to the user the restore runs as, while the mail folder stays root's, so
    // that user may write the file but not create anything beside it.
    ASSERT_EQ(::chown((home() / "mail/inbox.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((home() / "mail/inbox.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(archive().c_str(), 0644), 0);
    const fs::path trash = home() / ".local/share/Trash";
    fs::create_directories(trash);
    // The trash also belongs to that user, yet nothing may arrive in it.
    ASSERT_EQ(::chown(trash.c_str(), 65534, 65534), 0);
    // The outcome must be the same with the trash and with --no-trash.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--no-trash"}}) {
        std::vector<std::string> args{"restore", "--profile", "Mail"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(archive());
        // setpriv runs the restore with those user and group ids and no extra groups.
        Result r = runCli(args, env, dir.path(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("[err] Err: Cannot open file for write! No temporary file can be made in " +
                             (home() / "mail").string() +
                             " (Permission denied), so the file was left as it is, file=~/mail/inbox.txt"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(test::readFile(home() / "mail/inbox.txt"), "old mail");
        EXPECT_FALSE(fs::exists(trash / "files/inbox.txt"));
    }
}

// Root gives restored content the replaced file's owner. Where root cannot (here: in a user namespace that does not
// map the owner), the content is put back all the same and the log says so once, however many files it concerns.
TEST_F(CliRestore, RootTellsOnceWhenAnOwnerCannotBeKept) {
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare to restore in a user namespace";
    // --map-root-user maps only this process's uid to root inside the namespace, so the files'
    // other owner has no mapping there.
    const std::vector<std::string> inNamespace = {"unshare", "--user", "--map-root-user"};
    for (const char* file : {"mail/inbox.txt", "editor/init.cfg"}) {
        test::writeFile(home() / file, "old");
        ASSERT_EQ(::chown((home() / file).c_str(), 4321, 4321), 0);
    }
    // The common start of the message; each file's own name follows it.
    const std::string told = "The owner of the replaced file could not be kept (Invalid argument), file=~/";
    Result r = runCli({"restore", "--no-trash", archive()}, env, dir.path(), inNamespace);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(test::readFile(home() / "mail/inbox.txt"), "dear user");
    EXPECT_EQ(test::readFile(home() / "editor/init.cfg"), "tabs=4");
    const std::size_t first = r.out.find(told);
    EXPECT_NE(first, std::string::npos) << r.out;
    // The message is found only once, although two files had an owner that could not be kept.
    EXPECT_EQ(r.out.find(told, first + 1), std::string::npos) << r.out;

    // Outside the namespace root keeps the owner, and has nothing to tell.
    test::writeFile(home() / "mail/inbox.txt", "old");
    ASSERT_EQ(::chown((home() / "mail/inbox.txt").c_str(), 4321, 4321), 0);
    // Without the wrapper, root can chown, so the owner is kept and no message appears.
    r = runCli({"restore", "--no-trash", archive()}, env, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("could not be kept"), std::string::npos) << r.out;
    struct stat st {};
    ASSERT_EQ(::stat((home() / "mail/inbox.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(test::readFile(home() / "mail/inbox.txt"), "dear user");
}

// A crafted archive cannot change whom the updater trusts; --own-settings brings back only the profile choices.
TEST_F(CliRestore, OwnSettingsAreSkippedUnlessTheProfileChoicesAreAskedFor) {
    const std::string crafted = dir.str("crafted.bk");
    {
        ArchiveWriter w;
        ASSERT_TRUE(w.create(crafted));
        w.begin();
        const auto a = w.appId("A");
        std::vector<std::uint8_t> url = utf8ToUtf16LeBytes("https://evil.example/setup");
        url.insert(url.end(), {0, 0});
        // The key path is written in mixed case, and the restore still skips it.
        const std::int64_t settings = w.insertRegRow(HKEY_CURRENT_USER, "software\\stowbox\\STOWBOX\\settings", a);
        w.insertRegBox(settings, 0, RegValueRecord("InstallerUrl", REG_SZ, url).bytes());
        std::vector<std::uint8_t> name = utf8ToUtf16LeBytes("Mail");
        name.insert(name.end(), {0, 0});
        const std::int64_t profiles = w.insertRegRow(HKEY_CURRENT_USER, "Software\\Stowbox\\Profiles", a);
        w.insertRegBox(profiles, 0, RegValueRecord("0", REG_SZ, name).bytes());
        w.commit();
    }
    // Reads one value from the test's registry folder, giving <no value> when the key or the value
    // is absent.
    const auto value = [&](const std::string& key, const std::string& name) {
        test::ScopedEnv reg("STOWBOX_REGISTRY", registry().string());
        RegKey k;
        std::string text = "<no value>";
        if (regOpenKey(HKEY_CURRENT_USER, key, k.put()) == ERROR_SUCCESS)
            regGetString(k.get(), name, &text);
        return text;
    };

    // A plain restore skips both keys, each one with its own reason.
    Result r = run({"restore", crafted});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Skipped: the program's own settings are never restored from an archive: "
                         "HKEY_CURRENT_USER\\software\\stowbox\\STOWBOX\\settings\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Skipped: the program's own settings (profile choices and custom items) are restored only "
                         "when asked for: HKEY_CURRENT_USER\\Software\\Stowbox\\Profiles\n"),
              std::string::npos)
        << r.out;
    // Neither value exists after the plain restore.
    EXPECT_EQ(value("Software\\Stowbox\\Stowbox\\Settings", "InstallerUrl"), "<no value>");
    EXPECT_EQ(value("Software\\Stowbox\\Profiles", "0"), "<no value>");

    // --own-settings brings back the profile list but still never the settings key.
    r = run({"restore", "--own-settings", crafted});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Registry created: HKEY_CURRENT_USER\\Software\\Stowbox\\Profiles\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(value("Software\\Stowbox\\Profiles", "0"), "Mail");
    EXPECT_EQ(value("Software\\Stowbox\\Stowbox\\Settings", "InstallerUrl"), "<no value>");
}

} // namespace
} // namespace sb
