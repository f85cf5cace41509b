// stowbox-cli backup, run as a real process on real folders, scripts, registry and archives.
#include "platform/registry.h"
#include "platform/settings.h"
#include "profiles/catalogue.h"
#include "support/archive_query.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <regex>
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
protected:
    CliBackup()
        : m_home("HOME", dir.str("home"))
        , m_config("XDG_CONFIG_HOME", dir.str("home/.config"))
        , m_data("XDG_DATA_HOME", dir.str("home/.local/share"))
        , m_registry("STOWBOX_REGISTRY", dir.str("registry")) {
        fs::create_directories(dir.path() / "registry");
        fs::create_directories(dir.path() / "home/.config/stowbox/scripts");
        fs::create_directories(dir.path() / "out");
    }

    void script(const std::string& text) { writeFile(dir.path() / "home/.config/stowbox/scripts/test.lua", text); }

    void customPaths(const std::vector<std::string>& paths) {
        ASSERT_EQ(saveNumberedList(HKEY_CURRENT_USER, "Software\\Stowbox\\Custom\\Paths", paths), ERROR_SUCCESS);
    }

    // Starts stowbox-cli backup with args; stdout and stderr go to files in the temp folder.
    pid_t start(const std::vector<std::string>& args, bool unprivileged = false) {
        std::vector<std::string> argv;
        if (unprivileged)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.push_back(STOWBOX_CLI);
        argv.push_back("backup");
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string outPath = dir.str("stdout.txt");
        const std::string errPath = dir.str("stderr.txt");
        const std::string workDir = dir.str("out"); // where relative arguments land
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

    int wait(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        out = fs::exists(dir.path() / "stdout.txt") ? readFile(dir.path() / "stdout.txt") : "";
        err = fs::exists(dir.path() / "stderr.txt") ? readFile(dir.path() / "stderr.txt") : "";
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int run(const std::vector<std::string>& args, bool unprivileged = false) { return wait(start(args, unprivileged)); }

    TempDir dir;
    std::string out;
    std::string err;

private:
    ScopedEnv m_home;
    ScopedEnv m_config;
    ScopedEnv m_data;
    ScopedEnv m_registry;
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
                                           std::vector<std::string>{"x.bk", "--log"}));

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
    EXPECT_NE(out.find("Summary: 2 of 2 files stored, 0 failed, 11 bytes read, archive "), std::string::npos) << out;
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

} // namespace
} // namespace sb::test
