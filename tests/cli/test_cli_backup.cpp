// stowbox-cli backup, run as a real process on real folders, scripts, registry and archives.
#include "archive/archive_file.h"
#include "common/fd_io.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "profiles/catalogue.h"
#include "support/archive_query.h"
#include "support/rclone_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text, const std::string& end = "\n") {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(end, start)) != std::string::npos; start = pos + end.size())
        out.push_back(text.substr(start, pos - start));
    return out;
}

// The printed log lines without the summary line that ends a run (checked once it is there).
std::vector<std::string> logLines(const std::string& out) {
    std::vector<std::string> printed = lines(out);
    EXPECT_FALSE(printed.empty());
    if (!printed.empty()) {
        EXPECT_EQ(printed.back().rfind("Summary: ", 0), 0u) << printed.back();
        printed.pop_back();
    }
    return printed;
}

// The log text of each line: what follows "[err]" (if any) and the time "YYYY-Mon-DD HH:MM:SS:".
std::vector<std::string> logTexts(const std::vector<std::string>& logLines) {
    static const std::regex form(R"(^(\[err\])?\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}:(.*)$)");
    std::vector<std::string> out;
    for (const std::string& line : logLines) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, form)) << line;
        out.push_back((m[1].matched ? "[err]" : "") + m[2].str());
    }
    return out;
}

class CliBackup : public ::testing::Test {
public:
    CliBackup()
        : m_home("HOME", dir.str("home"))
        , m_config("XDG_CONFIG_HOME", dir.str("home/.config"))
        , m_data("XDG_DATA_HOME", dir.str("home/.local/share"))
        , m_registry("STOWBOX_REGISTRY", dir.str("registry"))
        , m_shipped("STOWBOX_DATA_DIR", "") {
        fs::create_directories(dir.path() / "registry");
        fs::create_directories(dir.path() / "home/.config/stowbox/scripts");
        fs::create_directories(dir.path() / "out");
    }

    void script(const std::string& text) { writeFile(dir.path() / "home/.config/stowbox/scripts/test.lua", text); }

    void customPaths(const std::vector<std::string>& paths) {
        ASSERT_EQ(saveNumberedList(HKEY_CURRENT_USER, "Software\\Stowbox\\Custom\\Paths", paths), ERROR_SUCCESS);
    }

    // Starts stowbox-cli backup (or another command) with args; stdout and stderr go to files in the temp folder,
    // named with tag when several runs go on at once.
    pid_t start(const std::vector<std::string>& args, bool unprivileged = false, const char* command = "backup",
                const std::string& tag = "") {
        std::vector<std::string> argv;
        if (unprivileged)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.push_back(STOWBOX_CLI);
        argv.push_back(command);
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string outPath = dir.str("stdout" + tag + ".txt");
        const std::string errPath = dir.str("stderr" + tag + ".txt");
        const std::string workDir = dir.str("out"); // where relative arguments land
        // The previous run's output must not be read as this one's before the child has opened its own.
        fs::remove(outPath);
        fs::remove(errPath);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(workDir.c_str()) != 0)
                ::_exit(126);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> cargv;
            for (std::string& a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        return pid;
    }

    int wait(pid_t pid, const std::string& tag = "") {
        int status = 0;
        ::waitpid(pid, &status, 0);
        const fs::path outPath = dir.path() / ("stdout" + tag + ".txt");
        const fs::path errPath = dir.path() / ("stderr" + tag + ".txt");
        out = fs::exists(outPath) ? readFile(outPath) : "";
        err = fs::exists(errPath) ? readFile(errPath) : "";
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int run(const std::vector<std::string>& args, bool unprivileged = false) { return wait(start(args, unprivileged)); }
    int runCommand(const char* command, const std::vector<std::string>& args) {
        return wait(start(args, false, command));
    }

    // What stdout holds so far, while the program runs.
    std::string printed(const std::string& tag = "") const {
        const fs::path path = dir.path() / ("stdout" + tag + ".txt");
        return fs::exists(path) ? readFile(path) : std::string();
    }

    // Waits until the run's stdout holds text, then stops the run there (SIGSTOP). False when the run ended
    // first or the text never came.
    bool stopWhenPrinted(pid_t pid, const std::string& text, const std::string& tag = "") {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (printed(tag).find(text) == std::string::npos) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, SIGSTOP);
        int status = 0;
        ::waitpid(pid, &status, WUNTRACED);
        return WIFSTOPPED(status);
    }

    TempDir dir;
    std::string out;
    std::string err;

private:
    ScopedEnv m_home;
    ScopedEnv m_config;
    ScopedEnv m_data;
    ScopedEnv m_registry;
    // Only the scripts a test writes run, never the shipped ones.
    ScopedEnv m_shipped;
};

class CliBackupUsage : public CliBackup, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(CliBackupUsage, ExitsWithTwoAndWritesNothing) {
    EXPECT_EQ(run(GetParam()), 2) << err;
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliBackupUsage,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--bogus", "x.bk"},
                                           std::vector<std::string>{"a.bk", "b.bk"},
                                           std::vector<std::string>{"--profile", "Nobody", "x.bk"},
                                           std::vector<std::string>{"--log", "run.log", "--profile", "Nobody", "x.bk"},
                                           std::vector<std::string>{"x.bk", "--log"},
                                           std::vector<std::string>{"--threads", "0", "x.bk"},
                                           std::vector<std::string>{"--threads", "2x", "x.bk"},
                                           std::vector<std::string>{"--copy-to", "/local/folder", "x.bk"},
                                           std::vector<std::string>{"--copy-to=-remote:x", "x.bk"}));

// The finished archive and its log go to an rclone remote (a local one, configured in a file of the test's own);
// a copy that fails is reported, and the archive stays where it was written.
TEST_F(CliBackup, CopiesTheArchiveToARemoteAndKeepsItWhenTheCopyFails) {
    writeFile(dir.path() / "extra.txt", "custom");
    customPaths({dir.str("extra.txt")});
    const sb::test::RcloneConfig config(dir.path(), "[loc]\ntype = local\n");
    const std::string archive = dir.str("out/run.bk");

    ASSERT_EQ(run({"--log", dir.str("out/run.log"), "--copy-to", "loc:" + dir.str("remote"), archive}), 0) << err;
    EXPECT_EQ(readFile(dir.path() / "remote/run.bk"), readFile(archive));
    EXPECT_EQ(readFile(dir.path() / "remote/run.log"), readFile(dir.path() / "out/run.log"));
    EXPECT_NE(out.find("Copied to loc:" + dir.str("remote") + "/run.bk\n"), std::string::npos) << out;

    ASSERT_EQ(run({"--copy-to", "nowhere:stowbox", dir.str("out/second.bk")}), 1) << err;
    EXPECT_NE(err.find("stowbox-cli backup: copy to nowhere:stowbox failed: "), std::string::npos) << err;
    EXPECT_NE(err.find("the archive is kept at " + dir.str("out/second.bk")), std::string::npos) << err;
    EXPECT_TRUE(sb::isArchiveFile(dir.str("out/second.bk")));
}

TEST_F(CliBackup, BacksUpEnabledProfilesAndCustomItemsPrintingAndSavingTheLog) {
    writeFile(dir.path() / "alpha/a.txt", "alpha");
    writeFile(dir.path() / "alpha/desktop.ini", "skipped by default");
    writeFile(dir.path() / "beta/b.txt", "beta");
    writeFile(dir.path() / "extra.txt", "custom");
    script("local a = profile_add('Alpha', 'first', 'a.png')\n"
           "path_add(a, '" +
           dir.str("alpha") +
           "')\n"
           "local b = profile_add('Beta', 'second', 'b.png')\n"
           "path_add(b, '" +
           dir.str("beta") + "')\n");
    ASSERT_TRUE(EnabledProfileList::save({"Alpha"}));
    customPaths({dir.str("extra.txt")});
    const std::string archive = dir.str("out/run.bk");

    ASSERT_EQ(run({"--log", dir.str("out/run.log"), archive}), 0) << out << err;

    const std::vector<std::string> expected = {
        "Backup process is running ...", "Create archive", "Scanning ...",
        "Scanning custom items ...",     "Total 11 bytes", "Backing up registry items ...",
        "Backing up files ...",          "Done."};
    EXPECT_EQ(logTexts(logLines(out)), expected);
    EXPECT_NE(out.find("Summary: 2 files stored, 0 failed, 11 bytes read, archive "), std::string::npos) << out;
    const std::string saved = readFile(dir.path() / "out/run.log");
    EXPECT_EQ(logTexts(lines(saved, "\r\n")), expected);
    const std::size_t summary = out.size() - out.rfind("Summary: ");
    EXPECT_EQ(saved.size(), out.size() - summary + expected.size()); // the same lines, each ending with CR LF
    EXPECT_EQ(query(archive, "select name from apps order by id"), (std::vector<std::string>{"Alpha", "Custom items"}));
    EXPECT_EQ(query(archive, "select path_name from files order by id"),
              (std::vector<std::string>{dir.str("alpha/a.txt"), dir.str("extra.txt")}));
}

TEST_F(CliBackup, NamedProfilesWithoutCustomItemsAndDesktopIniChoice) {
    writeFile(dir.path() / "beta/b.txt", "beta");
    writeFile(dir.path() / "beta/Desktop.ini", "ini");
    script("local a = profile_add('Alpha', '', '')\n"
           "local b = profile_add('Beta', '', '')\n"
           "path_add(b, '" +
           dir.str("beta") + "')\n");
    ASSERT_TRUE(EnabledProfileList::save({"Alpha"})); // a named profile is backed up even when not enabled
    customPaths({dir.str("beta/b.txt")});
    const std::string archive = dir.str("out/b.bk");
    const auto stored = [&] { return query(archive, "select count(*) from files").at(0); };

    ASSERT_EQ(run({"--profile", "Beta", "--no-custom", archive}), 0) << out << err;
    EXPECT_EQ(query(archive, "select name from apps"), (std::vector<std::string>{"Beta"}));
    EXPECT_EQ(stored(), "1");

    ASSERT_EQ(run({"--profile", "Beta", "--no-custom", "--keep-desktop-ini", archive}), 0);
    EXPECT_EQ(stored(), "2");

    ASSERT_TRUE(writeProfileInt("Settings", "IgnoreDesktopIni", 0));
    ASSERT_EQ(run({"--profile", "Beta", "--no-custom", archive}), 0);
    EXPECT_EQ(stored(), "2");
}

TEST_F(CliBackup, ArchiveThatCannotBeCreatedExitsWithTwoAndKeepsAnyFileThere) {
    EXPECT_EQ(run({dir.str("out/missing/folder/x.bk")}), 2);
    EXPECT_NE(err.find("Failed to create output archive file!"), std::string::npos) << err; // failures on stderr

    writeFile(dir.path() / "out/notes.bk", "not an archive");
    EXPECT_EQ(run({"--incremental", dir.str("out/notes.bk")}), 2);
    EXPECT_NE(err.find("Failed to create output archive file!"), std::string::npos) << err;
    EXPECT_NE(out.find("Update archive"), std::string::npos) << out;
    EXPECT_EQ(readFile(dir.path() / "out/notes.bk"), "not an archive");
}

TEST_F(CliBackup, UnreadableFileFailsTheRunWithExitOneAndIsLogged) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the backup as another user";
    writeFile(dir.path() / "data/locked.txt", "secret");
    writeFile(dir.path() / "data/open.txt", "open");
    customPaths({dir.str("data")});
    // Every folder is opened to the unprivileged user, except the one file it must not read.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        fs::permissions(entry.path(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(dir.path() / "data/locked.txt", fs::perms::none, fs::perm_options::replace);
    const std::string archive = dir.str("out/x.bk");

    ASSERT_EQ(run({archive}, true), 1) << out << err;
    const auto texts = logTexts(lines(err)); // failures go to stderr
    EXPECT_NE(
        std::find(texts.begin(), texts.end(),
                  "[err]Cannot read file: " + dir.str("data/locked.txt") + ", reason: Cannot open file for read!"),
        texts.end());
    EXPECT_EQ(texts.back(), "[err]Failed! Backup program cannot read files or registry items!");
    EXPECT_EQ(query(archive, "select path_name from files"), (std::vector<std::string>{dir.str("data/open.txt")}));
}

TEST_F(CliBackup, InterruptCommitsWhatIsStoredAndExitsWith130SayingHowFarItGot) {
    writeFile(dir.path() / "small.txt", "stored first");
    // A sparse file of 2 GiB takes seconds to store even on a fast machine, so the interrupt surely arrives
    // while it is under way; it costs no disk space.
    writeFile(dir.path() / "big.bin", "");
    fs::resize_file(dir.path() / "big.bin", std::uintmax_t{2} << 30);
    writeFile(dir.path() / "after.txt", "never reached");
    customPaths({dir.str("small.txt"), dir.str("big.bin"), dir.str("after.txt")});
    const std::string archive = dir.str("out/x.bk");

    const pid_t pid = start({archive});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto printed = [&] {
        return fs::exists(dir.path() / "stdout.txt") ? readFile(dir.path() / "stdout.txt") : std::string();
    };
    while (printed().find("Backing up files ...") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // small.txt is stored, big.bin is under way
    ::kill(pid, SIGINT);
    EXPECT_EQ(wait(pid), 130) << out << err;

    EXPECT_EQ(logTexts(logLines(out)).back(), "Done.");
    EXPECT_NE(err.find("Cancelling"), std::string::npos);
    EXPECT_NE(err.find("Cancelled after 1 of 3 files"), std::string::npos) << err;
    EXPECT_EQ(query(archive, "select path_name from files"), (std::vector<std::string>{dir.str("small.txt")}));
}

// Whether a journal in folder is hot: SQLite has synced its header (it starts with the magic bytes) and would
// roll it back into the archive beside it.
bool hotJournalIn(const fs::path& folder) {
    static const std::string kMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 8 || name.compare(name.size() - 8, 8, "-journal") != 0)
            continue;
        // The journal may be gone again by now: then it is not hot.
        std::ifstream in(entry.path(), std::ios::binary);
        std::string head(8, '\0');
        if (in.read(head.data(), 8) && head == kMagic)
            return true;
    }
    return false;
}

// Where a backup is killed: once it has begun, once it stores files, and once SQLite has a hot journal (it has
// begun to write the archive's pages).
enum class KillPoint { Started, StoringFiles, JournalHot };

struct KillCase {
    bool incremental;
    KillPoint point;
};

class CliBackupKilled : public CliBackup, public ::testing::WithParamInterface<KillCase> {};

// kill -9 at any moment leaves the previous archive readable and as it was, and the next run leaves no trace of
// the killed one.
TEST_P(CliBackupKilled, LeavesThePreviousArchiveReadableAndIntact) {
    const KillCase c = GetParam();
    writeFile(dir.path() / "data/keep.txt", "first version");
    customPaths({dir.str("data")});
    const std::string archive = dir.str("out/x.bk");
    ASSERT_EQ(run({archive}), 0) << out << err;
    const std::string before = readFile(archive);

    // Enough content that SQLite spills pages and writes its journal before the run can end.
    writeFile(dir.path() / "data/keep.txt", "second version, longer");
    std::mt19937 random(3);
    std::string noise(1024 * 1024, '\0');
    for (int i = 0; i < 24; ++i) {
        for (char& ch : noise)
            ch = static_cast<char>(random());
        writeFile(dir.path() / ("data/bulk/" + std::to_string(i) + ".bin"), noise);
    }
    writeFile(dir.path() / "data/zz-sparse.bin", "");
    fs::resize_file(dir.path() / "data/zz-sparse.bin", std::uintmax_t{2} << 30);

    std::vector<std::string> args{archive};
    if (c.incremental)
        args.insert(args.begin(), "--incremental");
    const pid_t pid = start(args);
    const auto reached = [&] {
        const std::string text = printed();
        switch (c.point) {
        case KillPoint::Started:
            return text.find(c.incremental ? "Update archive" : "Create archive") != std::string::npos;
        case KillPoint::StoringFiles:
            return text.find("Backing up files ...") != std::string::npos;
        case KillPoint::JournalHot:
            return hotJournalIn(dir.path() / "out");
        }
        return false;
    };
    // A hot journal may be gone again a moment after it was seen: freeze the run, look again while nothing can
    // change, and kill it only when the point is still reached; otherwise let it go on and keep watching.
    bool caught = false;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!caught && !ended && std::chrono::steady_clock::now() < deadline) {
        if (!reached()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        ::kill(pid, SIGSTOP);
        int status = 0;
        ::waitpid(pid, &status, WUNTRACED);
        ended = !WIFSTOPPED(status);
        caught = !ended && reached();
        if (!caught && !ended)
            ::kill(pid, SIGCONT);
    }
    ASSERT_FALSE(ended) << "the run ended before it could be killed\n" << printed();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(caught) << printed();
    ASSERT_EQ(wait(pid), 128 + SIGKILL);

    ASSERT_EQ(runCommand("list", {archive}), 0) << err;
    EXPECT_EQ(out, "File\t13\tCustom items\t" + dir.str("data/keep.txt") + "\n");
    EXPECT_EQ(runCommand("restore", {"--dry-run", archive}), 0) << out << err;
    EXPECT_TRUE(readFile(archive) == before) << "the previous archive changed";

    // The next run, with the large files gone, cleans up what the killed one left.
    fs::remove_all(dir.path() / "data/bulk");
    fs::remove(dir.path() / "data/zz-sparse.bin");
    ASSERT_EQ(run({archive}), 0) << out << err;
    EXPECT_EQ(folderNames(dir.path() / "out"), std::vector<std::string>{"x.bk"});
}

INSTANTIATE_TEST_SUITE_P(Cases, CliBackupKilled,
                         ::testing::Values(KillCase{false, KillPoint::Started},
                                           KillCase{false, KillPoint::StoringFiles},
                                           KillCase{false, KillPoint::JournalHot}, KillCase{true, KillPoint::Started},
                                           KillCase{true, KillPoint::StoringFiles},
                                           KillCase{true, KillPoint::JournalHot}));

struct ExitCase {
    const char* name;
    std::function<void(CliBackup&)> setUp;
    std::vector<std::string> extraArgs;
    int status;
    const char* stderrHas;
    const char* fileThereAfter; // the content the file at the archive path keeps, or nullptr for an archive
};

class CliBackupExit : public CliBackup, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(CliBackupExit, TellsWhatHappened) {
    const ExitCase& c = GetParam();
    writeFile(dir.path() / "data/a.txt", "alpha");
    customPaths({dir.str("data")});
    c.setUp(*this);
    const std::string archive = dir.str("out/x.bk");
    std::vector<std::string> args = c.extraArgs;
    args.push_back(archive);
    EXPECT_EQ(run(args), c.status) << out << err;
    EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
    if (c.fileThereAfter)
        EXPECT_EQ(readFile(archive), c.fileThereAfter);
    else
        EXPECT_EQ(query(archive, "select count(*) from apps"), std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBackupExit,
    ::testing::Values(ExitCase{"NothingToBackUp",
                               [](CliBackup& t) { t.customPaths({t.dir.str("missing")}); },
                               {},
                               1,
                               "Nothing to back up",
                               nullptr},
                      ExitCase{"NonArchiveIsKept",
                               [](CliBackup& t) { writeFile(t.dir.path() / "out/x.bk", "my thesis"); },
                               {},
                               2,
                               "is not a Stowbox archive",
                               "my thesis"},
                      ExitCase{"ForceReplacesANonArchive",
                               [](CliBackup& t) { writeFile(t.dir.path() / "out/x.bk", "my thesis"); },
                               {"--force"},
                               0,
                               "",
                               nullptr},
                      ExitCase{"OlderArchiveIsReplaced",
                               [](CliBackup& t) { ASSERT_EQ(t.run({t.dir.str("out/x.bk")}), 0); },
                               {},
                               0,
                               "",
                               nullptr}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// The summary line in its words, without the elapsed time that ends it.
std::string summaryOf(const std::string& out) {
    const std::size_t at = out.rfind("Summary: ");
    if (at == std::string::npos)
        return {};
    const std::string line = out.substr(at, out.find('\n', at) - at);
    return line.substr(0, line.rfind(", "));
}

// Bytes that do not compress, the same for the same seed.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// An update counts what it stored apart from what it found unchanged.
TEST_F(CliBackup, UpdateSummaryTellsStoredFilesFromUnchangedOnes) {
    for (int i = 0; i < 28; ++i)
        writeFile(dir.path() / ("data/f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
    customPaths({dir.str("data")});
    const std::string archive = dir.str("out/x.bk");
    ASSERT_EQ(run({"--incremental", archive}), 0) << out << err;
    EXPECT_EQ(summaryOf(out).rfind("Summary: 28 files stored, 0 failed, ", 0), 0u) << out;

    for (const char* name : {"data/f3.txt", "data/f17.txt"}) {
        writeFile(dir.path() / name, "changed");
        fs::last_write_time(dir.path() / name, fs::last_write_time(dir.path() / name) + std::chrono::hours(1));
    }
    ASSERT_EQ(run({"--incremental", archive}), 0) << out << err;
    EXPECT_EQ(summaryOf(out).rfind("Summary: 2 files stored, 26 unchanged, 0 failed, 14 bytes read, archive ", 0), 0u)
        << out;
}

struct FullDiskCase {
    const char* name;
    bool incremental;
};

class CliBackupFullDisk : public CliBackup, public ::testing::WithParamInterface<FullDiskCase> {};

// A disk that fills up part-way loses the run's transaction: the summary says that nothing was saved, never how
// many files were stored on the way, and an archive already there stays as it was.
TEST_P(CliBackupFullDisk, SummarySaysNothingWasSaved) {
    SmallDisk disk(dir.path() / "disk", "size=512k");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    writeFile(dir.path() / "data/small.txt", "small");
    customPaths({dir.str("data")});
    const std::string archive = dir.str("disk/x.bk");
    std::vector<std::string> before;
    if (GetParam().incremental) {
        ASSERT_EQ(run({"--incremental", archive}), 0) << out << err;
        before = query(archive, "select path_name, size from files");
    }
    for (int i = 0; i < 4; ++i)
        writeFile(dir.path() / ("data/big" + std::to_string(i) + ".bin"), noise(300 * 1024, i));

    std::vector<std::string> args;
    if (GetParam().incremental)
        args.push_back("--incremental");
    args.push_back(archive);
    EXPECT_EQ(run(args), 1) << out << err;
    const std::string summary = summaryOf(out);
    // Written or committed, depending on where the space ran out.
    EXPECT_EQ(summary.rfind("Summary: nothing was saved: the archive could not be ", 0), 0u) << out << err;
    EXPECT_NE(summary.find("full"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("stored"), std::string::npos) << summary;
    if (GetParam().incremental)
        EXPECT_EQ(query(archive, "select path_name, size from files"), before);
    else
        EXPECT_FALSE(fs::exists(archive));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliBackupFullDisk,
                         ::testing::Values(FullDiskCase{"NewArchive", false}, FullDiskCase{"Update", true}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) {
                             return std::string(info.param.name);
                         });

class CliBackupTwoRuns : public CliBackup, public ::testing::WithParamInterface<bool> {};

// Two runs on one archive: the first is held still once it has opened the archive (and so holds its lock); the
// second waits a moment, fails with exit status 2 saying why and changes nothing; the first then finishes.
TEST_P(CliBackupTwoRuns, TheSecondFailsAndChangesNothing) {
    writeFile(dir.path() / "data/a.txt", "alpha");
    customPaths({dir.str("data")});
    const std::string archive = dir.str("out/x.bk");
    ASSERT_EQ(run({archive}), 0) << out << err;
    const std::string before = readFile(archive);
    writeFile(dir.path() / "data/b.txt", "beta");

    for (int i = 0; i < 200; ++i)
        writeFile(dir.path() / "data" / ("more" + std::to_string(i) + ".txt"), "more");

    std::vector<std::string> args{archive};
    if (GetParam())
        args.insert(args.begin(), "--incremental");
    // The first run must be stopped while it holds the archive's lock. A run may get past it before the stop
    // lands (a loaded machine lets it run on between the line and the signal), so it is caught again until the
    // lock is seen held, with the archive as it was before each try.
    const auto lockHeld = [&] {
        const UniqueFd fd(::open((dir.path() / "out/.x.bk.stowbox-lock").c_str(), O_RDONLY | O_CLOEXEC));
        return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    };
    pid_t first = -1;
    for (int attempt = 0; attempt < 20 && first < 0; ++attempt) {
        writeFile(archive, before);
        const pid_t tried = start(args, false, "backup", "-first");
        if (!stopWhenPrinted(tried, "Scanning ...", "-first"))
            continue; // ended before the stop: already reaped
        if (lockHeld()) {
            first = tried;
        } else {
            ::kill(tried, SIGCONT);
            wait(tried, "-first");
        }
    }
    ASSERT_GE(first, 0) << "the first run was never caught holding the lock: " << printed("-first");
    const std::vector<std::string> names = folderNames(dir.path() / "out");

    EXPECT_EQ(run(args), 2) << out << err;
    EXPECT_NE(err.find("The archive is in use by another backup.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Failed to create output archive file!"), std::string::npos) << err;
    EXPECT_EQ(folderNames(dir.path() / "out"), names);
    EXPECT_TRUE(readFile(archive) == before);

    ::kill(first, SIGCONT);
    EXPECT_EQ(wait(first, "-first"), 0) << out << err;
    EXPECT_EQ(query(archive, "select count(*) from files"), std::vector<std::string>{"202"});
    EXPECT_EQ(folderNames(dir.path() / "out"), std::vector<std::string>{"x.bk"});
}

INSTANTIATE_TEST_SUITE_P(Modes, CliBackupTwoRuns, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Update" : "NewArchive");
                         });

struct InterruptCase {
    const char* name;
    bool withKey; // a registry key is stored before the files, so the run has stored something
};

class CliBackupInterruptedOverArchive : public CliBackup, public ::testing::WithParamInterface<InterruptCase> {};

// Ctrl-C while a new archive is written over an existing one: the existing archive stays byte for byte; what the
// run stored is kept beside it, or nothing is kept when the run had stored nothing.
TEST_P(CliBackupInterruptedOverArchive, LeavesTheExistingArchiveAsItWas) {
    const InterruptCase& c = GetParam();
    writeFile(dir.path() / "data/a.txt", "alpha");
    customPaths({dir.str("data")});
    const std::string archive = dir.str("out/x.bk");
    ASSERT_EQ(run({archive}), 0) << out << err;
    const std::string before = readFile(archive);

    // Sparse, so it costs no disk space, and large enough that storing it is surely under way at the interrupt.
    writeFile(dir.path() / "big.bin", "");
    fs::resize_file(dir.path() / "big.bin", std::uintmax_t{8} << 30);
    customPaths({dir.str("big.bin")});
    if (c.withKey) {
        RegKey key;
        // A listed key stands for its subkeys.
        ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Software\\Interrupted\\One", key.put()), ERROR_SUCCESS);
        ASSERT_EQ(regSetDword(key.get(), "A", 1), ERROR_SUCCESS);
        ASSERT_EQ(saveNumberedList(HKEY_CURRENT_USER, "Software\\Stowbox\\Custom\\Regs",
                                   {"HKEY_CURRENT_USER;Software\\Interrupted"}),
                  ERROR_SUCCESS);
    }
    const pid_t pid = start({archive});
    // The files are stored after the registry keys: once this line is out, the key is stored.
    ASSERT_TRUE(stopWhenPrinted(pid, "Backing up files ...")) << printed();
    ::kill(pid, SIGINT);
    ::kill(pid, SIGCONT);
    EXPECT_EQ(wait(pid), 130) << out << err;

    EXPECT_TRUE(readFile(archive) == before);
    const std::string keptAs = dir.str("out/x.partial.bk");
    if (c.withKey) {
        EXPECT_NE(out.find("Cancelled: " + archive + " is left as it was; what this run stored is kept in " + keptAs),
                  std::string::npos)
            << out;
        EXPECT_NE(err.find("is left as it was; what was stored is kept in " + keptAs), std::string::npos) << err;
        EXPECT_EQ(query(keptAs, "select path_name from regs"),
                  (std::vector<std::string>{"Software\\Interrupted", "Software\\Interrupted\\One"}));
        EXPECT_EQ(query(keptAs, "select count(*) from files"), std::vector<std::string>{"0"});
        EXPECT_EQ(folderNames(dir.path() / "out"), (std::vector<std::string>{"x.bk", "x.partial.bk"}));
    } else {
        EXPECT_NE(out.find("Cancelled before anything was stored: " + archive + " is left as it was"),
                  std::string::npos)
            << out;
        EXPECT_EQ(folderNames(dir.path() / "out"), std::vector<std::string>{"x.bk"});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliBackupInterruptedOverArchive,
                         ::testing::Values(InterruptCase{"SomethingStored", true},
                                           InterruptCase{"NothingStored", false}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CliBackup, ArchiveAndLogAreReadableByTheirOwnerOnly) {
    writeFile(dir.path() / "data/a.txt", "alpha");
    customPaths({dir.str("data")});
    ASSERT_EQ(run({"--log", dir.str("out/run.log"), dir.str("out/x.bk")}), 0) << out << err;
    for (const char* name : {"out/x.bk", "out/run.log"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.str(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

} // namespace
} // namespace sb::test
