// stowbox-cli scheduler, run as a real process against the service's request handling on a real local
// server (which records every line it receives) and against a real stowboxsch.
#include "cli/json_output.h"
#include "platform/registry.h"
#include "scheduler_service/request_handler.h"
#include "scheduler_service/service_process.h"
#include "support/loopback_server.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/regex.hpp>
#include <future>
#include <map>
#include <mutex>

namespace {

namespace asio = boost::asio;
using Lines = std::vector<std::string>;

// Outcome of one CLI run: status is the exit code, left at -1 when the child ended without exiting
// normally, and out and err hold everything it wrote to stdout and stderr.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs stowbox-cli scheduler with only the environment given, under prefix (setpriv, to run as another user).
CliResult runSchedulerCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const std::vector<std::string>& prefix = {}) {
    // Holds the two capture files; it lives until the function returns, after the child has been
    // waited for and both files read.
    sb::test::TempDir io;
    // The prefix comes first, so with setpriv it is setpriv that execve starts and that runs the
    // CLI as another user; execve searches no PATH, so the first element must be a path to the
    // program.
    std::vector<std::string> argv = prefix;
    argv.push_back(STOWBOX_CLI);
    argv.push_back("scheduler");
    argv.insert(argv.end(), args.begin(), args.end());
    // The child's environment is built from nothing but PATH and the given pairs, so nothing of
    // the test's own environment reaches the CLI and each test names exactly what it relies on.
    std::vector<std::string> envText = {"PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : env)
        envText.push_back(k + "=" + v);
    // execve takes null-terminated arrays of char pointers; these point into argv and envText,
    // which stay unchanged and alive until after the exec.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envText)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const std::string outPath = io.str("out"), errPath = io.str("err");
    const auto home = env.find("HOME");
    // The child changes to HOME when one is given, so a relative --output resolves against the
    // temporary home; exit 126 marks a failed chdir and 127 a failed exec, and both show up as the
    // result's status.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (home != env.end() && ::chdir(home->second.c_str()) != 0)
            ::_exit(126);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    CliResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = sb::test::readFile(outPath);
    r.err = sb::test::readFile(errPath);
    return r;
}

// The service's request handling on a loopback server of this process; it records every line it receives.
class CliScheduler : public ::testing::Test {
protected:
    // Resets the in-process settings the handler serves to defaults, then records every received
    // line under the mutex before handing it to the service's handler; the handler runs on the
    // loop's thread while tests read the record from theirs.
    void SetUp() override {
        x::settings() = {};
        m_loop.server().set_line_handler([this](x::session& s, const std::string& line) {
            {
                std::lock_guard lock(m_mutex);
                m_lines.push_back(line);
            }
            sb::handle_line(s, line);
        });
        m_loop.start();
    }
    void TearDown() override { m_loop.stop(); }

    // Clears the record first so received() shows only this call's lines; the CLI's HOME and
    // registry point into the temporary home and its socket at the loopback server.
    CliResult cli(const std::vector<std::string>& args) {
        {
            std::lock_guard lock(m_mutex);
            m_lines.clear();
        }
        return runSchedulerCli(args, {{"HOME", m_home.str()},
                                      {"STOWBOX_SCHEDULER_SOCKET", m_loop.socket()},
                                      {"STOWBOX_REGISTRY", m_home.str("registry")}});
    }

    Lines received() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    sb::test::TempDir m_home;
    // Sets the same registry path for this process, so keys a test writes are the ones the CLI
    // reads; it must be declared after m_home, whose path it takes during construction.
    sb::test::ScopedEnv m_registry{"STOWBOX_REGISTRY", m_home.str("registry")};
    sb::test::LoopbackServer m_loop;
    std::mutex m_mutex;
    Lines m_lines;
};

// Nothing listens at a socket path inside an empty temporary folder, so the CLI fails to connect
// and exits with 2.
TEST(CliSchedulerNoService, GivesTheTimePageMessageAndStatus2) {
    sb::test::TempDir nobody;
    const auto r = runSchedulerCli({"show"}, {{"STOWBOX_SCHEDULER_SOCKET", nobody.str("scheduler.sock")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error: Cannot establish connection to scheduler service, please make sure scheduler service "
                     "is running!\n");
}

// The expected exchange is one req_settings fetch of the stored settings, the nine set lines,
// req_end, then a second req_settings to read back what was saved; day names match in any case and
// go out semicolon-terminated with Thursday as thr, and 07:05 goes out as 7:5.
TEST_F(CliScheduler, SetSendsTheNineLinesThenEndsTheBatch) {
    // The CLI runs with the home as working directory, so this folder is what the later relative
    // --output names.
    std::filesystem::create_directories(m_home.path() / "relative");
    const auto r = cli({"set", "--enable", "--weekly", "mon,Thu,sun", "--start", "07:05", "--output", m_home.str("out"),
                        "--incremental"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received(), (Lines{"request:req_settings", "set:enable=true", "set:scheduler_type=weekly",
                                 "set:start_time=7:5", "set:hourly=0", "set:daily=0", "set:weekly=mon;thr;sun;",
                                 "set:monthly", "set:output_folder=" + m_home.str("out"), "set:incremental=true",
                                 "request:req_end", "request:req_settings"}));
    EXPECT_NE(r.out.find("Scheduler settings saved.\n"), std::string::npos);
    EXPECT_NE(r.out.find("Weekly: Mon Thr Sun\n"), std::string::npos) << r.out;

    // Later changes keep what they do not name; a relative output folder is made absolute.
    const auto r2 = cli({"set", "--monthly", "31,1", "--output", "relative", "--new"});
    ASSERT_EQ(r2.status, 0) << r2.err;
    // The server runs in this process, so its stored settings are read directly: enable and the
    // start hour survive from the first call, type 3 is the monthly mode set now, and days 1 and
    // 31 sit at indices 0 and 30, so a sum of 2 means both were set.
    const x::scheduler_settings& s = x::settings();
    EXPECT_TRUE(s.enable);
    EXPECT_EQ(s.type, 3);
    EXPECT_EQ(s.start_hour, 7);
    EXPECT_EQ(s.month_days[0] + s.month_days[30], 2);
    EXPECT_EQ(s.output_folder, m_home.str("relative"));
    EXPECT_NE(r2.out.find("Monthly: Day 1, Day 31\n"), std::string::npos) << r2.out;

    // The page reads the numbers of the start time whatever their leading zeros.
    ASSERT_EQ(cli({"set", "--start", "0000000000023:000059"}).status, 0);
    EXPECT_EQ(x::settings().start_hour, 23);
    EXPECT_EQ(x::settings().start_minute, 59);
}

struct RefusedCase {
    std::vector<std::string> args;
    std::string message;
};

class CliSchedulerRefuses : public CliScheduler, public ::testing::WithParamInterface<RefusedCase> {};

// Validation fails after the stored settings are fetched but before any set line, so the only line
// received is that first req_settings, and the exit status is 1.
TEST_P(CliSchedulerRefuses, LikeTheTimePageAndSendsNothing) {
    const auto r = cli(GetParam().args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + GetParam().message + "\n");
    EXPECT_EQ(received(), Lines{"request:req_settings"});
}

// Each case breaks one rule: no output folder at all; hours 0 and days 101 outside 1 to 100; an
// empty weekday list and a monthly list of only a comma; hour 24 and minute 60; a dot as separator
// and a leading space; and an output of 10240 characters, a slash plus 10239 letters.
INSTANTIATE_TEST_SUITE_P(
    Validation, CliSchedulerRefuses,
    ::testing::Values(RefusedCase{{"set", "--hourly", "5"}, "Output folder is invalid or empty!"},
                      RefusedCase{{"set", "--output", "/b", "--hourly", "0"}, "Hours must between 1 and 100"},
                      RefusedCase{{"set", "--output", "/b", "--daily", "101"}, "Days must between 1 and 100"},
                      RefusedCase{{"set", "--output", "/b", "--weekly", ""}, "Please check one day at least!"},
                      RefusedCase{{"set", "--output", "/b", "--monthly", ","}, "Please add one day at least!"},
                      RefusedCase{{"set", "--output", "/b", "--hourly", "1", "--start", "24:00"},
                                  "Invalid hour value of start-time (0-23)!"},
                      RefusedCase{{"set", "--output", "/b", "--hourly", "1", "--start", "7:60"},
                                  "Invalid minute value of start-time (0-59)!"},
                      RefusedCase{{"set", "--output", "/b", "--hourly", "1", "--start", "7.05"}, "Invalid start-time!"},
                      RefusedCase{{"set", "--output", "/b", "--hourly", "1", "--start", " 7:05"},
                                  "Invalid start-time!"},
                      RefusedCase{{"set", "--output", "/" + std::string(10239, 'b'), "--hourly", "1"},
                                  "Output folder is too long!"}));

// The output must be usable by a run: an existing folder for new archives, an archive path in an existing folder
// with --incremental. Anything else is refused before a line is sent.
TEST_F(CliScheduler, UnusableOutputsAreRefused) {
    const std::string home = m_home.str();
    sb::test::writeFile(m_home.path() / "file.txt", "not a folder");
    std::filesystem::create_directories(m_home.path() / "out");
    // Four outputs that exist in the wrong way: a missing folder, a file where a folder is wanted,
    // a folder where incremental mode wants an archive file, and an archive whose folder is
    // missing.
    const RefusedCase cases[] = {
        {{"set", "--output", home + "/missing", "--hourly", "1"},
         "Output folder does not exist: '" + home + "/missing'."},
        {{"set", "--output", home + "/file.txt", "--new", "--hourly", "1"},
         "Output folder is not a folder: '" + home + "/file.txt'."},
        {{"set", "--output", home + "/out", "--incremental", "--hourly", "1"},
         "With incremental backups the output is the archive file itself, not a folder: '" + home + "/out'."},
        {{"set", "--output", home + "/missing/daily.bk", "--incremental", "--hourly", "1"},
         "The folder of the archive does not exist: '" + home + "/missing'."},
    };
    // Each refusal comes after the fetch and before any set line, so between calls nothing reaches
    // the stored settings.
    for (const RefusedCase& c : cases) {
        const auto r = cli(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, "Error: " + c.message + "\n");
        EXPECT_EQ(received(), Lines{"request:req_settings"});
    }
    // No case stored an output folder, so it is still empty after the fixture's reset.
    EXPECT_EQ(x::settings().output_folder, "");

    // A usable output is taken; switching on later checks it again.
    ASSERT_EQ(cli({"set", "--output", home + "/out/daily.bk", "--incremental", "--hourly", "2"}).status, 0);
    // The --output=value form works as the separate form does; with --new the folder that held the
    // earlier archive path becomes the output.
    ASSERT_EQ(cli({"set", "--output=" + home + "/out", "--new"}).status, 0);
    EXPECT_EQ(x::settings().output_folder, home + "/out");
    // With the stored folder gone, --enable alone is refused though no --output is given, since
    // the stored output is checked again, and enable stays off.
    std::filesystem::remove(m_home.path() / "out");
    EXPECT_EQ(cli({"set", "--enable"}).status, 1);
    EXPECT_FALSE(x::settings().enable);
}

// A folder name is whatever bytes it holds: an output folder and an item that are not UTF-8 come out of show --json
// as the arrays of their bytes, and the whole object stays JSON that a parser reads.
TEST_F(CliScheduler, ShowJsonWritesTextsThatAreNotUtf8AsTheirBytes) {
    // The folder name holds a byte that is not valid UTF-8; the folder is created so the set call
    // accepts it.
    const std::string folder = m_home.str("caf\xE9");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(cli({"set", "--output", folder, "--hourly", "1"}).status, 0);
    ASSERT_EQ(cli({"items", "--clear", "--add-path", folder + "/notes", "--add-path", "/etc/hosts"}).status, 0);

    const auto r = cli({"show", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is parsed as one JSON value before any field is compared.
    const sb::cli::Json shown = sb::cli::Json::parse(r.out);
    // Builds the expected form: an array of each byte's value from 0 to 255, cast through unsigned
    // char so high bytes do not come out negative.
    const auto bytes = [](const std::string& text) {
        sb::cli::Json values = sb::cli::Json::array();
        for (const char c : text)
            values.push_back(static_cast<unsigned char>(c));
        return values;
    };
    EXPECT_EQ(shown["output"], bytes(folder));
    ASSERT_EQ(shown["items"].size(), 2u);
    EXPECT_EQ(shown["items"][0]["item"], bytes(folder + "/notes"));
    EXPECT_EQ(shown["items"][1]["item"], "/etc/hosts");
    EXPECT_EQ(shown["items"][1]["app"], "Custom item");
}

// Usage errors exit with 2 and value errors with 1: 32 is a well-formed day number out of range,
// while someday, two, conflicting modes or switches and a missing or unknown subcommand cannot be
// parsed at all.
TEST_F(CliScheduler, ImpossibleOptionsAreUsageErrors) {
    EXPECT_EQ(cli({"set", "--hourly", "2", "--daily", "3"}).status, 2);
    EXPECT_EQ(cli({"set", "--monthly", "32"}).status, 1);
    EXPECT_EQ(cli({"set", "--weekly", "someday"}).status, 2);
    EXPECT_EQ(cli({"frobnicate"}).status, 2);
    EXPECT_EQ(cli({"set", "--enable", "--disable"}).status, 2);
    EXPECT_EQ(cli({"set", "--hourly", "two"}).status, 2);
    EXPECT_EQ(cli({"set", "--new", "--incremental"}).status, 2);
    EXPECT_EQ(cli({}).status, 2);
    const auto typo = cli({"sho"});
    EXPECT_EQ(typo.status, 2);
    // A near miss of a subcommand or option gets a suggestion of the nearest name.
    EXPECT_NE(typo.err.find("Did you mean 'show'"), std::string::npos) << typo.err;
    const auto option = cli({"show", "--jsn"});
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("Did you mean '--json'"), std::string::npos) << option.err;
    EXPECT_TRUE(option.out.empty());
    // No usage error sent a line, so these are caught before the CLI connects.
    EXPECT_TRUE(received().empty());

    // --help and --version succeed for every subcommand, and the check after the loop shows they
    // never contact the service.
    for (const char* sub : {"show", "set", "items", "reset"}) {
        const auto help = cli({sub, "--help"});
        EXPECT_EQ(help.status, 0) << sub;
        EXPECT_NE(help.out.find(std::string("stowbox-cli scheduler ") + sub), std::string::npos) << help.out;
        const auto version = cli({sub, "--version"});
        EXPECT_EQ(version.status, 0) << sub;
        EXPECT_FALSE(version.out.empty());
    }
    EXPECT_TRUE(received().empty());
}

TEST_F(CliScheduler, ItemsAreSentAsTheItemsPageSendsThem) {
    // A custom path and key as the custom items dialog stores them.
    sb::HKEY key = 0;
    // Writes one custom path and one custom registry key into the registry this process and the
    // CLI share, where --add-custom finds them.
    ASSERT_EQ(sb::regCreateKey(sb::HKEY_CURRENT_USER, "Software\\Stowbox\\Custom\\Paths", &key), 0);
    ASSERT_EQ(sb::regSetString(key, "0", "%USERPROFILE%/notes"), 0);
    sb::regCloseKey(key);
    ASSERT_EQ(sb::regCreateKey(sb::HKEY_CURRENT_USER, "Software\\Stowbox\\Custom\\Regs", &key), 0);
    ASSERT_EQ(sb::regSetString(key, "0", "HKEY_CURRENT_USER;Software\\Foo"), 0);
    sb::regCloseKey(key);

    const auto r = cli({"items", "--add-profile", "Documents", "--add-custom", "--add-path", "/etc/hosts", "--add-path",
                        "/etc/hosts"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string home = m_home.str();
    // The exchange: fetch the item list, clear it with req_clr_str, send the profile, the custom
    // path with its user profile variable expanded to the home, the custom key and the one
    // /etc/hosts given twice, then fetch again to read back.
    EXPECT_EQ(received(),
              (Lines{"request:req_items", "request:req_clr_str", "set:profile=Documents",
                     "set:path=" + home + "/notes|Custom item", "set:reg=HKEY_CURRENT_USER;Software\\Foo|Custom item",
                     "set:path=/etc/hosts|Custom item", "request:req_items"}));

    // Adding again keeps the list (no duplicate rows); --clear starts from an empty one.
    ASSERT_EQ(cli({"items", "--add-path", "/etc/hosts"}).status, 0);
    // Adding /etc/hosts again leaves the two paths, the notes folder and /etc/hosts, and the one
    // profile.
    EXPECT_EQ(x::settings().paths.size(), 2u);
    EXPECT_EQ(x::settings().profiles.size(), 1u);
    ASSERT_EQ(cli({"items", "--clear", "--add-path", "/etc/passwd"}).status, 0);
    EXPECT_EQ(x::settings().paths, (std::vector<x::path_item>{{"/etc/passwd", "Custom item"}}));
    EXPECT_TRUE(x::settings().regs.empty());

    // A list left empty is refused with 1 after the fetch, so only the fetch line is received.
    const auto empty = cli({"items", "--clear"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(received(), Lines{"request:req_items"});
    const auto unknown = cli({"items", "--add-profile", "No Such Profile"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err.rfind("Error: no profile is called 'No Such Profile'", 0), 0u) << unknown.err;

    const auto list = cli({"items"});
    // items alone lists what is stored: a count, then kind, item and application separated by
    // tabs.
    EXPECT_EQ(list.out, "Items: 1\n  path\t/etc/passwd\tCustom item\n");
    // A name in another case names the profile too; it is kept under the profile's own name, and listed by it.
    const auto byName = cli({"items", "--clear", "--add-profile", "documents"});
    ASSERT_EQ(byName.status, 0);
    EXPECT_TRUE(x::settings().paths.empty());
    EXPECT_EQ(x::settings().profiles, std::vector<std::string>{"Documents"});
    EXPECT_EQ(byName.out, "Scheduler items saved.\nItems: 1\n  profile\tDocuments\tDocuments\n");
}

// Texts that would break the line that carries them, or read back as another item, are refused before anything
// changes: exit status 1, and no set line is sent (some cases are refused before connecting at all).
struct UnsendableCase {
    std::string name;
    void (*seed)(x::scheduler_settings& s); // what the service holds beforehand
    std::vector<std::string> args;
    std::string message;
    Lines received;
};

// gtest prints a failing parameter with this, so a failure names the case instead of dumping its
// fields.
void PrintTo(const UnsendableCase& c, std::ostream* os) {
    *os << c.name;
}

// Cases whose received list is empty hold the bad text on the command line and are refused before
// connecting; the others hold it in what the service already stores, so the CLI fetches with
// req_settings or req_items and then refuses. Line breaks show in the messages as \x0a and \x0d.
const UnsendableCase kUnsendable[] = {
    {"OutputFolderWithLineFeed",
     [](x::scheduler_settings&) {},
     {"set", "--hourly", "1", "--output", "/b\nset:enable=false"},
     "The output folder cannot hold a line break: the scheduler service receives it as one line of text.",
     {}},
    {"FetchedOutputFolderWithCarriageReturn",
     [](x::scheduler_settings& s) { s.output_folder = "/b\r"; },
     {"set", "--hourly", "1"},
     "The output folder cannot hold a line break: the scheduler service receives it as one line of text.",
     {"request:req_settings"}},
    {"PathWithLineFeed",
     [](x::scheduler_settings&) {},
     {"items", "--add-path", "/tmp/a\nrequest:req_reset"},
     "\"/tmp/a\\x0arequest:req_reset\" holds a line break, which the scheduler service cannot receive.",
     {}},
    {"ProfileNameWithCarriageReturn",
     [](x::scheduler_settings&) {},
     {"items", "--add-profile", "Line\rBreak"},
     "\"Line\\x0dBreak\" holds a line break, which the scheduler service cannot receive.",
     {}},
    {"FetchedItemWithCarriageReturn",
     [](x::scheduler_settings& s) {
         // A stored item whose application name ends in a carriage return; adding an unrelated
         // path must not resend it.
         s.paths = {{"/a", "App\r"}};
     },
     {"items", "--add-path", "/etc/hosts"},
     "The application name \"App\\x0d\" holds a line break, which the scheduler service cannot receive.",
     {"request:req_items"}},
    {"FetchedItemWithUnknownRoot",
     [](x::scheduler_settings& s) {
         // A stored registry item whose root is HKEY_NULL, which the message shows as (err).
         s.regs = {{{sb::HKEY_NULL, "Software"}, "Bad"}};
     },
     {"items", "--add-path", "/etc/hosts"},
     "The item list holds a registry item whose root is unknown ('(err);Software|Bad'); replace the list with "
     "--clear.",
     {"request:req_items"}},
};

class CliSchedulerUnsendable : public CliScheduler, public ::testing::WithParamInterface<UnsendableCase> {};

TEST_P(CliSchedulerUnsendable, IsRefusedAndNothingIsSent) {
    const UnsendableCase& c = GetParam();
    // Every case gets a Lua script defining a profile whose name holds a carriage return, so the
    // profile-name case finds a real profile and is refused for its line break alone.
    sb::test::writeFile(m_home.str(".config/stowbox/scripts/test.lua"),
                        "local a = profile_add('Line\\rBreak', 'd', 'i')\npath_add(a, '/data/bar')\n");
    // Seeding and the snapshot below are posted to the loop's I/O thread, where the handler
    // changes settings; the test waits only on the snapshot's future.
    asio::post(m_loop.io(), [&c] { c.seed(x::settings()); });
    const x::scheduler_settings before = [this] {
        // Read on the I/O thread, after the seed.
        std::promise<x::scheduler_settings> copy;
        asio::post(m_loop.io(), [&copy] { copy.set_value(x::settings()); });
        return copy.get_future().get();
    }();
    const auto r = cli(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    EXPECT_EQ(received(), c.received);
    // Neither the fixed fields nor the path and registry lists changed.
    EXPECT_TRUE(x::settings().fixed_equals(before));
    EXPECT_EQ(x::settings().paths, before.paths);
    EXPECT_EQ(x::settings().regs, before.regs);
}

INSTANTIATE_TEST_SUITE_P(Items, CliSchedulerUnsendable, ::testing::ValuesIn(kUnsendable),
                         [](const ::testing::TestParamInfo<UnsendableCase>& info) { return info.param.name; });

// A list that holds an item with an unknown root can still be replaced as a whole.
TEST_F(CliScheduler, ClearReplacesAListWithAnUnknownRoot) {
    // Plants a registry item with an unknown root and an empty key on the loop's thread.
    asio::post(m_loop.io(), [] { x::settings().regs = {{{sb::HKEY_NULL, ""}, "Bad"}}; });
    const auto r = cli({"items", "--clear", "--add-path", "/etc/hosts"});
    ASSERT_EQ(r.status, 0) << r.err;
    // --clear does not need to resend the bad item, so the list is replaced and the item is gone.
    EXPECT_TRUE(x::settings().regs.empty());
    EXPECT_EQ(x::settings().paths, (std::vector<x::path_item>{{"/etc/hosts", "Custom item"}}));
}

// Against the real service program: reset, then show as the pages would.
TEST(CliSchedulerService, ResetAndShow) {
    // Starts the service program as a separate process on the temporary home and waits until it is
    // ready.
    sb::test::TempDir home;
    sb::test::ServiceProcess service(home.str());
    service.start();
    ASSERT_TRUE(service.waitReady()) << service.errors();
    const std::map<std::string, std::string> env = {{"HOME", home.str()},
                                                    {"STOWBOX_SCHEDULER_SOCKET", service.socket()}};
    // A fresh service shows zero for every interval and empty day lists, no last run and no next
    // run while disabled.
    const auto fresh = runSchedulerCli({"show"}, env);
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.out, "Enable scheduler: no\nScheduler type: Hourly\nStart time: 0:0\nHourly: Every 0 hours\n"
                         "Daily: Every 0 days\nWeekly: \nMonthly: \nOutput folder: \nIncremental backup: no\n"
                         "Last run: never\nNext run: none (the scheduler is disabled)\nItems: 0\n");
    ASSERT_EQ(runSchedulerCli({"set", "--enable", "--daily", "2", "--output", home.str()}, env).status, 0);
    // After a set, reset brings back defaults unlike the fresh ones: one-hour and one-day
    // intervals, all seven weekdays and all 31 month days, with the scheduler off and no output
    // folder.
    const auto reset = runSchedulerCli({"reset"}, env);
    EXPECT_EQ(reset.status, 0);
    std::string days;
    // Builds Day 1, Day 2 and so on up to Day 31, as the reset output lists the month days.
    for (int d = 1; d <= 31; ++d)
        days += (d > 1 ? ", Day " : "Day ") + std::to_string(d);
    EXPECT_EQ(reset.out, "Scheduler settings reset.\nEnable scheduler: no\nScheduler type: Hourly\nStart time: 0:0\n"
                         "Hourly: Every 1 hours\nDaily: Every 1 days\nWeekly: Mon Tue Wed Thr Fri Sat Sun\n"
                         "Monthly: " +
                             days + "\nOutput folder: \nIncremental backup: no\n");
    EXPECT_EQ(service.stop(), 0);
}

// A run of the real service, due at once on its stopped clock: show tells when it ran, what it wrote and how it
// ended, and when the next run falls due, in lines and as JSON.
TEST(CliSchedulerService, ShowTellsTheLastAndTheNextRun) {
    sb::test::TempDir home;
    sb::test::writeFile(home.path() / "data/a.txt", "alpha");
    std::filesystem::create_directories(home.path() / "out");
    // The service ticks every 50 ms on a clock pinned at 10:00, so an hourly run starting 10:00 is
    // due at once; its registry lies in the home, and the bus address names a path in the home
    // that the test never creates.
    sb::test::ServiceProcess service(home.str(),
                                     {"STOWBOX_SCHEDULER_TICK_MS=50", "STOWBOX_SCHEDULER_NOW=2024-04-02 10:00:00",
                                      "STOWBOX_REGISTRY=" + home.str("registry"),
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.str("no-bus")});
    service.start();
    ASSERT_TRUE(service.waitReady()) << service.errors();
    const std::map<std::string, std::string> env = {{"HOME", home.str()},
                                                    {"STOWBOX_SCHEDULER_SOCKET", service.socket()}};
    ASSERT_EQ(runSchedulerCli({"items", "--add-path", home.str("data")}, env).status, 0);
    ASSERT_EQ(
        runSchedulerCli({"set", "--enable", "--hourly", "1", "--start", "10:00", "--output", home.str("out")}, env)
            .status,
        0);

    CliResult shown;
    // Polls every 100 ms, for up to 30 seconds, until show reports a last result, since the run
    // happens on the service's own tick.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shown = runSchedulerCli({"show"}, env);
    } while (shown.out.find("Last result: ") == std::string::npos && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The archive and log are named with digits, dashes and underscores inside the output folder,
    // and the next run falls one hour after the pinned clock, from the hourly interval of 1.
    const boost::regex lines("(?s).*Incremental backup: no\n"
                             "Last run: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
                             "Last archive: " +
                             home.str("out") +
                             "/[-_0-9]+\\.bk\n"
                             "Last result: done\n"
                             "Last log: " +
                             home.str("out") +
                             "/[-_0-9]+\\.log\n"
                             "Next run: 2024-04-02 11:00:00\n"
                             "Items: 1\n.*");
    EXPECT_TRUE(boost::regex_match(shown.out, lines)) << shown.out;

    const auto json = runSchedulerCli({"show", "--json"}, env);
    EXPECT_EQ(json.status, 0);
    // The JSON form shows the same start time without leading zeros, zero days and empty day
    // lists, and the last run as a nested object.
    const boost::regex object("\\{\"enable\": true, \"type\": \"hourly\", \"start_time\": \"10:0\", \"hours\": 1, "
                              "\"days\": 0, \"weekly\": \\[\\], \"monthly\": \\[\\], \"output\": \"" +
                              home.str("out") +
                              "\", \"incremental\": false, \"last_run\": \\{\"time\": \"[-0-9: ]+\", "
                              "\"archive\": \"[^\"]+\\.bk\", \"log\": \"[^\"]+\\.log\", \"result\": \"done\"\\}, "
                              "\"next_run\": \"2024-04-02 11:00:00\", \"items\": \\[\\{\"kind\": \"path\", "
                              "\"item\": \"" +
                              home.str("data") + "\", \"app\": \"Custom item\"\\}\\]\\}\n");
    EXPECT_TRUE(boost::regex_match(json.out, object)) << json.out;
    EXPECT_EQ(service.stop(), 0);
}

// A folder name that is not UTF-8 is sent, kept by the service over a restart and shown, byte for byte.
TEST(CliSchedulerService, AnOutputFolderThatIsNotUtf8SurvivesARestart) {
    sb::test::TempDir home;
    // The name holds bytes that are not valid UTF-8.
    const std::string folder = home.str("out-\xFF\xFE-caf\xC3\xA9-\xE9t\xE9");
    std::filesystem::create_directories(folder);
    sb::test::ServiceProcess service(home.str());
    service.start();
    ASSERT_TRUE(service.waitReady()) << service.errors();
    const std::map<std::string, std::string> env = {{"HOME", home.str()},
                                                    {"STOWBOX_SCHEDULER_SOCKET", service.socket()}};
    const auto set = runSchedulerCli({"set", "--daily", "1", "--output", folder}, env);
    ASSERT_EQ(set.status, 0) << set.err;
    // Stopping and starting again makes the later show read what the service kept across the
    // restart, not what it held in memory.
    EXPECT_EQ(service.stop(), 0) << service.errors();

    service.start();
    ASSERT_TRUE(service.waitReady()) << service.errors();
    const auto shown = runSchedulerCli({"show"}, env);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("\nOutput folder: " + folder + "\n"), std::string::npos) << shown.out;
    EXPECT_EQ(service.stop(), 0) << service.errors();
}

// Two users of one machine each run their service, each on the socket in their own runtime folder, and each
// user's command line finds their own service there and cannot reach the other's.
TEST(CliSchedulerUsers, TwoUsersRunTheirServicesSideBySide) {
    // Both throwaway accounts are created for the test; without root, setpriv or useradd the test
    // is skipped.
    sb::test::ThrowawayUser a, b;
    if (!a.ready() || !b.ready())
        GTEST_SKIP() << "needs root, setpriv and useradd";
    sb::test::TempDir base;
    ASSERT_EQ(::chmod(base.str().c_str(), 0755), 0);
    struct Side {
        const sb::test::ThrowawayUser& user;
        std::string home;
        std::string runtime;
        std::unique_ptr<sb::test::ServiceProcess> service;
        std::map<std::string, std::string> env;
    };
    Side sides[] = {{a, base.str("home-a"), base.str("run-a"), nullptr, {}},
                    {b, base.str("home-b"), base.str("run-b"), nullptr, {}}};
    // Each user owns their home and runtime folder; the service starts through setpriv as that
    // user with the socket variable empty and only XDG_RUNTIME_DIR set, and setSocket tells the
    // helper where the service puts its socket.
    for (Side& side : sides) {
        for (const std::string& folder : {side.home, side.runtime}) {
            std::filesystem::create_directories(folder);
            ASSERT_TRUE(side.user.own(folder));
        }
        // As a login session has it: a runtime folder and no socket named.
        side.service = std::make_unique<sb::test::ServiceProcess>(
            side.home, std::vector<std::string>{"STOWBOX_SCHEDULER_SOCKET=", "XDG_RUNTIME_DIR=" + side.runtime},
            side.user.setpriv());
        side.service->setSocket(side.runtime + "/stowbox/scheduler.sock");
        side.env = {
            {"HOME", side.home}, {"XDG_RUNTIME_DIR", side.runtime}, {"STOWBOX_REGISTRY", side.home + "/registry"}};
    }
    for (Side& side : sides) {
        side.service->start();
        ASSERT_TRUE(side.service->waitReady()) << side.service->errors();
        struct stat folder {};
        // lstat does not follow a link, so the check is on the folder itself: mode exactly 0700
        // and owned by the user.
        ASSERT_EQ(::lstat((side.runtime + "/stowbox").c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(folder.st_uid, side.user.uid());
    }
    const char* days[] = {"2", "5"};
    for (int i = 0; i < 2; ++i) {
        const auto set = runSchedulerCli({"set", "--daily", days[i], "--output", sides[i].home}, sides[i].env,
                                         sides[i].user.setpriv());
        EXPECT_EQ(set.status, 0) << set.err;
    }
    for (int i = 0; i < 2; ++i) {
        const auto shown = runSchedulerCli({"show"}, sides[i].env, sides[i].user.setpriv());
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.out.find("Daily: Every " + std::string(days[i]) + " days\n"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("Output folder: " + sides[i].home + "\n"), std::string::npos) << shown.out;
    }
    // One user pointed at the other's socket does not get in.
    auto crossing = sides[0].env;
    // User a tries user b's socket and gets status 2, as with no service.
    crossing["STOWBOX_SCHEDULER_SOCKET"] = sides[1].service->socket();
    EXPECT_EQ(runSchedulerCli({"set", "--daily", "9"}, crossing, a.setpriv()).status, 2);
    for (Side& side : sides)
        EXPECT_EQ(side.service->stop(), 0) << side.service->errors();
}

// A listener of another user at the socket's place (a folder anybody may write to) is never talked to: the
// command line says there is no service, shows none of the listener's settings, and not one line, with the
// user's paths in it, reaches the listener. The same listener run by the user's own account is the service as
// far as the command line can tell.
struct ListenerCase {
    std::string name;
    bool otherUser;
};

void PrintTo(const ListenerCase& c, std::ostream* os) {
    *os << c.name;
}

class CliSchedulerListener : public ::testing::TestWithParam<ListenerCase> {};

TEST_P(CliSchedulerListener, TalksOnlyToItsOwnUsersService) {
    const ListenerCase& c = GetParam();
    sb::test::ThrowawayUser me, other;
    if (!me.ready() || !other.ready())
        GTEST_SKIP() << "needs root, setpriv and useradd";
    sb::test::TempDir base;
    ASSERT_EQ(::chmod(base.str().c_str(), 0755), 0);
    const std::string shared = base.str("shared"), home = base.str("home");
    std::filesystem::create_directories(shared);
    // Mode 01777 makes the shared folder writable by anyone, with the sticky bit, so another user
    // can place the socket there.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    std::filesystem::create_directories(home);
    ASSERT_TRUE(me.own(home));
    const std::string socket = shared + "/scheduler.sock";
    // The listener runs as the other user or as the test's own user, depending on the case.
    sb::test::ForeignServer listener(socket, c.otherUser ? &other : &me);
    ASSERT_TRUE(listener.ready());
    const std::map<std::string, std::string> env = {
        {"HOME", home}, {"STOWBOX_SCHEDULER_SOCKET", socket}, {"STOWBOX_REGISTRY", home + "/registry"}};

    const auto shown = runSchedulerCli({"show"}, env, me.setpriv());
    // The listener keeps nothing, so the command line finds that its settings did not arrive.
    const auto set = runSchedulerCli({"set", "--daily", "3", "--output", home}, env, me.setpriv());
    const std::string received = listener.received();
    // Against another user's listener both calls exit with 2, the listener's /trap folder is never
    // printed, the error names the listener's uid, and not one byte reaches it.
    if (c.otherUser) {
        EXPECT_EQ(shown.status, 2);
        EXPECT_EQ(shown.out.find("/trap"), std::string::npos) << shown.out;
        EXPECT_NE(shown.err.find(" of user " + std::to_string(other.uid()) + ", not by this user or root"),
                  std::string::npos)
            << shown.err;
        EXPECT_EQ(set.status, 2);
        EXPECT_EQ(received, "") << "lines went to another user's listener";
    } else {
        // Run by the user's own account, the listener is treated as the service: its /trap folder
        // is shown and the set line with the user's home arrives.
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.out.find("Output folder: /trap\n"), std::string::npos) << shown.out;
        EXPECT_NE(received.find("set:output_folder=" + home + "\n"), std::string::npos) << received;
    }
}

INSTANTIATE_TEST_SUITE_P(Users, CliSchedulerListener,
                         ::testing::Values(ListenerCase{"OwnUser", false}, ListenerCase{"OtherUser", true}),
                         [](const ::testing::TestParamInfo<ListenerCase>& info) { return info.param.name; });

} // namespace
