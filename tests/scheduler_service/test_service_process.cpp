// The real stowboxsch program in a temporary home, on a Unix socket of its own.
#include "scheduler_service/service_process.h"

#include "archive/archive_reader.h"
#include "platform/registry.h"
#include "scheduler_service/persistence.h"
#include "scheduler_service/run_state.h"
#include "scheduler_service/session_bus.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

using sb::test::LineClient;
using sb::test::readFile;
using sb::test::ServiceProcess;
using Lines = std::vector<std::string>;

const std::string kTimetableBatch = "set:enable=true\nset:scheduler_type=monthly\nset:start_time=23:59\n"
                                    "set:hourly=4\nset:daily=3\nset:weekly=tue;\nset:monthly=0;14;\n"
                                    "set:output_folder=/srv/backups\nset:incremental=true\nrequest:req_end\n";
const Lines kTimetableAnswer = {"ret:enable=true",      "ret:scheduler_type=monthly",
                                "ret:start_time=23:59", "ret:hourly=4",
                                "ret:daily=3",          "ret:weekly=tue;",
                                "ret:monthly=0;14;",    "ret:output_folder=/srv/backups",
                                "ret:incremental=true", "request:req_end"};
const std::string kItemBatch = "request:req_clr_str\nset:path=/home/u/Documents|Custom item\n"
                               "set:reg=HKEY_CURRENT_USER;Software\\Foo|Foo\n";
const Lines kItemAnswer = {"ret:reg=HKEY_CURRENT_USER;Software\\Foo|Foo", "ret:path=/home/u/Documents|Custom item",
                           "request:req_end_str"};

Lines ask(const std::string& socket, const std::string& request, const std::string& last) {
    LineClient c(socket);
    EXPECT_TRUE(c.connected());
    c.send(request);
    return c.readUntil(last);
}

class ServiceRun : public ::testing::Test {
protected:
    sb::test::TempDir m_home;
    ServiceProcess m_service{m_home.str()};
};

TEST_F(ServiceRun, SettingsSurviveAStopAndAStart) {
    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    {
        LineClient c(m_service.socket());
        c.send(kTimetableBatch + kItemBatch + "bogus line\nrequest:enable\n");
        EXPECT_EQ(c.readUntil("ret:enable=true"), Lines{"ret:enable=true"});
    }
    EXPECT_EQ(m_service.stop(), 0) << m_service.errors();
    EXPECT_NE(m_service.errors().find("dropped a line that is not a valid command"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(m_service.settingsFolder() + "/scheduler.dat"), 20544u);

    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    EXPECT_EQ(ask(m_service.socket(), "request:req_settings\n", "request:req_end"), kTimetableAnswer);
    EXPECT_EQ(ask(m_service.socket(), "request:req_items\n", "request:req_end_str"), kItemAnswer);
    EXPECT_EQ(m_service.stop(), 0);
}

TEST_F(ServiceRun, AKillAfterABatchLosesNothing) {
    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    {
        LineClient c(m_service.socket());
        c.send(kTimetableBatch + kItemBatch);
        // No line closes an item batch; the service saves a moment after the last change. The registry list is
        // the last of the three files it writes.
        const std::string regFile = m_service.settingsFolder() + "/scheduler_reg.dat";
        for (int i = 0; i < 750; ++i) {
            std::error_code ec;
            if (std::filesystem::exists(regFile, ec) && readFile(regFile) == "HKEY_CURRENT_USER;Software\\Foo|Foo\r\n")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(m_service.stop(SIGKILL), 128 + SIGKILL);
    }
    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    EXPECT_EQ(ask(m_service.socket(), "request:req_settings\n", "request:req_end"), kTimetableAnswer);
    EXPECT_EQ(ask(m_service.socket(), "request:req_items\n", "request:req_end_str"), kItemAnswer);

    // A reset followed by another request is saved before that request is answered.
    ask(m_service.socket(), "request:req_reset\nrequest:req_clr_str\nrequest:req_items\n", "request:req_end_str");
    EXPECT_EQ(m_service.stop(SIGKILL), 128 + SIGKILL);
    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    EXPECT_EQ(ask(m_service.socket(), "request:req_items\n", "request:req_end_str"), Lines{"request:req_end_str"});
    EXPECT_EQ(ask(m_service.socket(), "request:hourly\n", "ret:hourly=1"), Lines{"ret:hourly=1"});
}

// Counts the saves of "scheduler.dat" in a folder: each save renames a finished temporary file over it.
class SaveCounter {
public:
    explicit SaveCounter(const std::string& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SaveCounter() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SaveCounter(const SaveCounter&) = delete;
    SaveCounter& operator=(const SaveCounter&) = delete;

    bool usable() const { return m_fd >= 0; }

    // The saves since the last call (events are queued by the kernel, none is missed).
    int saves() {
        int count = 0;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    ADD_FAILURE() << "inotify queue overflow";
                if (event->len > 0 && std::string(event->name) == "scheduler.dat")
                    ++count;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    int m_fd = -1;
};

// A page sends its lines one at a time; how the batch ends, and what must then be on disk.
struct BurstCase {
    std::string name;
    std::string first;              // sent before the burst
    std::string (*item)(int index); // the burst's lines
    std::string end;                // ends the batch and asks for something
    std::string lastReply;          // the reply that closes the answer
    void (*checkDisk)(const std::string& folder, int count);
};

void PrintTo(const BurstCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kBurstLines = 100;

const BurstCase kBurstCases[] = {
    {"ItemLines", "request:req_clr_str\n", [](int i) { return "set:path=/data/item" + std::to_string(i) + "|App\n"; },
     "request:req_items\n", "request:req_end_str",
     [](const std::string& folder, int count) {
         std::string expected;
         for (int i = 0; i < count; ++i)
             expected += "/data/item" + std::to_string(i) + "|App\r\n";
         EXPECT_EQ(readFile(folder + "/scheduler_path.dat"), expected);
     }},
    {"TimetableLines", "", [](int i) { return "set:hourly=" + std::to_string(i + 1) + "\n"; },
     "request:req_end\nrequest:hourly\n", "ret:hourly=" + std::to_string(kBurstLines),
     [](const std::string& folder, int count) {
         const std::string block = readFile(folder + "/scheduler.dat");
         x::scheduler_settings s;
         sb::decodeSettingsBlock(reinterpret_cast<const std::uint8_t*>(block.data()), block.size(), s);
         EXPECT_EQ(s.hours, count);
     }},
};

class ServiceSaves : public ServiceRun, public ::testing::WithParamInterface<BurstCase> {};

// Lines sent one by one are saved together rather than one save each, and the batch is on disk before anything
// after its end is answered.
TEST_P(ServiceSaves, ABurstOfLinesIsSavedTogetherAndOnDiskAtItsEnd) {
    const BurstCase& c = GetParam();
    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    SaveCounter counter(m_service.settingsFolder());
    ASSERT_TRUE(counter.usable());
    LineClient client(m_service.socket());
    ASSERT_TRUE(client.connected());
    client.send(c.first);
    for (int i = 0; i < kBurstLines; ++i) {
        client.send(c.item(i));
        // Long enough for the service to handle each line before the next one comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    client.send(c.end);
    const Lines answer = client.readUntil(c.lastReply);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer.back(), c.lastReply);
    // Read at once: the save at the batch end came before the answer.
    c.checkDisk(m_service.settingsFolder(), kBurstLines);
    const int saves = counter.saves();
    EXPECT_GE(saves, 1);
    EXPECT_LE(saves, 10) << "the settings were saved line by line";
    EXPECT_EQ(m_service.stop(), 0) << m_service.errors();
}

INSTANTIATE_TEST_SUITE_P(Bursts, ServiceSaves, ::testing::ValuesIn(kBurstCases),
                         [](const ::testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

// The real program runs a scheduled backup: its timetable clock stands at the start time, so the run falls due at
// the first check after the timetable has been sent, and at no later one.
// A run whose output folder has gone: the service writes the log into its own folder, tells the desktop over
// the session bus it was given, and records the failure for "scheduler show".
TEST_F(ServiceRun, AFailedRunIsNotifiedAndRecorded) {
    sb::test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon is needed for this test";
    sb::test::NotificationListener listener(bus.address());
    ASSERT_TRUE(listener.ready());
    sb::test::writeFile(m_home.str("data/a.txt"), "alpha");
    ServiceProcess service(m_home.str(), {"STOWBOX_SCHEDULER_TICK_MS=100", "STOWBOX_SCHEDULER_NOW=2024-04-02 10:00:00",
                                          "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    service.start();
    ASSERT_TRUE(service.waitReady()) << service.errors();
    {
        LineClient c(service.socket());
        c.send("request:req_clr_str\nset:path=" + m_home.str("data") +
               "|Docs\nset:scheduler_type=hourly\nset:start_time=10:0\nset:hourly=1\nset:output_folder=" +
               m_home.str("gone") + "\nset:incremental=false\nrequest:req_end\nset:enable=true\n");
    }
    for (int i = 0; i < 300 && listener.received().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto got = listener.received();
    ASSERT_EQ(got.size(), 1u) << service.errors();
    EXPECT_EQ(got[0].summary, "Scheduled backup failed");
    EXPECT_EQ(got[0].body.rfind("failed: cannot create archive file " + m_home.str("gone/"), 0), 0u) << got[0].body;

    std::optional<sb::RunState> state;
    for (int i = 0; i < 100 && !(state && !state->lastResult.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = sb::loadRunState(m_home.str(".config/stowbox/scheduler_state.dat"));
    }
    ASSERT_TRUE(state);
    EXPECT_EQ(state->lastResult.rfind("failed: cannot create archive file", 0), 0u);
    EXPECT_EQ(state->nextRun, "2024-04-02 11:00:00");
    EXPECT_EQ(std::filesystem::path(state->lastLog).parent_path(), m_home.path() / ".config/stowbox/logs");
    EXPECT_NE(sb::test::readFile(state->lastLog).find("failed to create archive file!"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_home.path() / "gone"));
    EXPECT_EQ(service.stop(), 0);
}

TEST_F(ServiceRun, AScheduledRunWritesAnArchiveAndItsLog) {
    namespace fs = std::filesystem;
    sb::test::writeFile(m_home.str("data/a.txt"), "alpha");
    sb::test::writeFile(m_home.str("data/sub/b.txt"), "beta");
    const std::string out = m_home.str("out & \"quotes\"");
    fs::create_directories(out);
    {
        sb::test::ScopedEnv registry("STOWBOX_REGISTRY", m_home.str("registry"));
        sb::HKEY key = 0;
        ASSERT_EQ(sb::regCreateKey(sb::HKEY_CURRENT_USER, "Software\\RunTest\\One\\Two", &key), 0);
        ASSERT_EQ(sb::regSetDword(key, "A", 1), 0);
        sb::regCloseKey(key);
    }
    ServiceProcess service(m_home.str(),
                           {"STOWBOX_SCHEDULER_TICK_MS=100", "STOWBOX_SCHEDULER_NOW=2024-04-02 10:00:00"});
    service.start();
    ASSERT_TRUE(service.waitReady()) << service.errors();
    {
        LineClient c(service.socket());
        // Enabled after the batch has ended: no check sees half a timetable, and no end of batch drops the
        // activator after its run (which, on a clock that stands still, would make the same time due again).
        c.send("request:req_clr_str\nset:path=" + m_home.str("data") + "|Docs\nset:path=" + m_home.str("missing") +
               "|Ghost\nset:reg=HKEY_CURRENT_USER;Software\\RunTest|Reg\n"
               "set:scheduler_type=hourly\nset:start_time=10:0\nset:hourly=1\nset:output_folder=" +
               out + "\nset:incremental=false\nrequest:req_end\nset:enable=true\n");
    }
    auto filesEndingWith = [&out](const std::string& ext) {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(out)) {
            if (e.path().extension() == ext)
                found.push_back(e.path());
        }
        return found;
    };
    std::vector<std::string> lines;
    for (int i = 0; i < 300 && (lines.empty() || lines.back() != "done."); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (const auto logs = filesEndingWith(".log"); logs.size() == 1)
            lines = sb::test::runLogLines(logs[0].string());
    }
    const auto archives = filesEndingWith(".bk");
    ASSERT_EQ(archives.size(), 1u) << service.errors();
    std::string quoted = "\"";
    for (char ch : archives[0].string())
        quoted += ch == '"' || ch == '&' ? std::string("&") + ch : std::string(1, ch);
    quoted += "\"";
    EXPECT_EQ(lines,
              (std::vector<std::string>{"creating archive file: " + quoted, "archive file has been created!",
                                        "scanning files ...", "2 files have been found!", "scanning registry items ...",
                                        "3 registry items have been found!", "done."}));
    EXPECT_EQ(filesEndingWith(".log")[0].stem(), archives[0].stem());

    EXPECT_EQ(service.stop(), 0) << service.errors();
    sb::ArchiveReader reader(archives[0].string());
    EXPECT_EQ(reader.countFiles(), 2);
    EXPECT_EQ(reader.countRegs(), 3); // the named key, then its two descendants
    EXPECT_EQ(sb::test::archiveAppNames(reader), (std::vector<std::string>{"Docs", "Ghost", "Reg"}));
    // The clock stands still, so the next run (11:00) never came.
    EXPECT_EQ(filesEndingWith(".bk").size(), 1u);
}

// A service whose clock stands still at 10:00 of a day, running only the test's own profile scripts, and the
// lines that make it back up hourly from 10:00 into the folder "out".
class ProfileRun : public ServiceRun {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_out);
        m_clocked.start();
        ASSERT_TRUE(m_clocked.waitReady()) << m_clocked.errors();
    }
    std::string timetable() const {
        return "set:scheduler_type=hourly\nset:start_time=10:0\nset:hourly=1\nset:output_folder=" + m_out +
               "\nset:incremental=false\nrequest:req_end\n";
    }

    const std::string m_out = m_home.str("out");
    ServiceProcess m_clocked{
        m_home.str(),
        {"STOWBOX_SCHEDULER_TICK_MS=100", "STOWBOX_SCHEDULER_NOW=2024-04-02 10:00:00", "STOWBOX_DATA_DIR="}};
};

// A profile item is kept by name and expanded by the profile scripts when the run starts: what the profile
// holds by then (here a folder that appeared after the item was added) is backed up, less what it excludes.
TEST_F(ProfileRun, BacksUpWhatTheProfileHoldsOnTheDayOfTheRun) {
    namespace fs = std::filesystem;
    sb::test::writeFile(m_home.str(".config/stowbox/scripts/demo.lua"),
                        "local id = profile_add(\"Demo App\", \"demo\", \"demo.svg\")\n"
                        "local home = path_get_profile()\n"
                        "path_add(id, home .. \"/.demo.conf\")\n"
                        "if path_exists(home .. \"/.config/demo\") then\n"
                        "    path_add(id, home .. \"/.config/demo\")\n"
                        "    path_exclude(id, home .. \"/.config/demo\", \"cache\")\n"
                        "end\n");
    sb::test::writeFile(m_home.str(".demo.conf"), "one");
    EXPECT_EQ(ask(m_clocked.socket(),
                  "request:req_clr_str\nset:profile=Demo App\n" + timetable() + "request:req_items\n",
                  "request:req_end_str"),
              (Lines{"ret:profile=Demo App", "request:req_end_str"}));

    // The program is configured after the item was added: its folder, with a cache the profile leaves out.
    sb::test::writeFile(m_home.str(".config/demo/settings.ini"), "two");
    sb::test::writeFile(m_home.str(".config/demo/cache/blob"), "cached");
    LineClient(m_clocked.socket()).send("set:enable=true\n");

    std::vector<fs::path> archives;
    for (int i = 0; i < 300 && archives.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& e : fs::directory_iterator(m_out))
            if (e.path().extension() == ".log" && !sb::test::runLogLines(e.path().string()).empty() &&
                sb::test::runLogLines(e.path().string()).back() == "done.")
                archives.push_back(fs::path(e.path()).replace_extension(".bk"));
    }
    ASSERT_EQ(archives.size(), 1u) << m_clocked.errors();
    EXPECT_EQ(m_clocked.stop(), 0) << m_clocked.errors();
    sb::ArchiveReader reader(archives[0].string());
    EXPECT_EQ(sb::test::archiveAppNames(reader), std::vector<std::string>{"Demo App"});
    std::vector<std::string> stored;
    reader.listFiles(-1, [&stored](const x::archive_fileinfo& f) {
        stored.push_back(f.path_name);
        return true;
    });
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"%APPDATA%/demo/settings.ini", "%USERPROFILE%/.demo.conf"}));
}

// A profile no script declares any more fails as an item of the run, with a line in its log.
TEST_F(ProfileRun, WithoutItsScriptFailsAsAnItem) {
    sb::test::writeFile(m_home.str("data/a.txt"), "alpha");
    LineClient(m_clocked.socket())
        .send("request:req_clr_str\nset:profile=Gone\nset:path=" + m_home.str("data") + "|Docs\n" + timetable() +
              "set:enable=true\n");
    std::optional<sb::RunState> state;
    for (int i = 0; i < 300 && !(state && !state->lastResult.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state = sb::loadRunState(m_home.str(".config/stowbox/scheduler_state.dat"));
    }
    ASSERT_TRUE(state) << m_clocked.errors();
    EXPECT_EQ(state->lastResult, "done, 1 item failed");
    const auto lines = sb::test::runLogLines(state->lastLog);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "profile: \"Gone\", error: no profile script declares it any more"),
              lines.end());
    EXPECT_EQ(m_clocked.stop(), 0);
}

TEST_F(ServiceRun, StopClosesOpenConnectionsInsteadOfWaiting) {
    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    LineClient a(m_service.socket());
    LineClient b(m_service.socket());
    EXPECT_EQ(ask(m_service.socket(), "request:enable\n", "ret:enable=false"), Lines{"ret:enable=false"});
    EXPECT_EQ(m_service.stop(SIGINT, std::chrono::seconds(15)), 0) << m_service.errors();
    EXPECT_TRUE(a.closedByPeer());
    EXPECT_TRUE(b.closedByPeer());
}

// Lets every user reach the service's socket, as a socket placed in a shared folder would: only the service's
// own check of the peer then stands in another user's way.
void openToEveryone(const ServiceProcess& service, const std::string& home) {
    for (const std::string& folder : {home, home + "/run"})
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0) << folder;
    ASSERT_EQ(::chmod(service.socket().c_str(), 0666), 0);
}

// Another user's process, which sends a timetable change and asks for the settings: 0 when it could not connect,
// 1 when it connected and was closed unanswered, 2 when it was answered.
int otherUserTries(const std::string& socket) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        LineClient c(socket);
        if (!c.connected())
            ::_exit(0);
        c.send("set:enable=true\nrequest:req_settings\n");
        const auto reply = c.readLine(std::chrono::seconds(5));
        ::_exit(reply ? 2 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(ServiceRun, ConnectionsOfOtherUsersAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "dropping to another user needs root";
    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    struct stat folder {};
    ASSERT_EQ(::lstat((m_home.str() + "/run").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u) << "the socket's folder lets others in";
    EXPECT_EQ(otherUserTries(m_service.socket()), 0) << "another user reached the socket";
    openToEveryone(m_service, m_home.str());
    EXPECT_EQ(otherUserTries(m_service.socket()), 1) << "-1: no exit, 10: cannot drop privileges, 2: was answered";
    // The refused peer changed nothing; the service's own user is served.
    EXPECT_EQ(ask(m_service.socket(), "request:enable\n", "ret:enable=false"), Lines{"ret:enable=false"});
    EXPECT_EQ(m_service.stop(), 0);
    EXPECT_NE(m_service.errors().find("refused a connection from process "), std::string::npos) << m_service.errors();
    EXPECT_NE(m_service.errors().find(" of user 65534: it belongs to user 65534"), std::string::npos)
        << m_service.errors();
}

// A service killed outright leaves its socket file behind; the next start replaces it. A second service on
// the same socket while the first lives does not: it fails and the first one keeps serving.
TEST_F(ServiceRun, AKilledServicesSocketIsReplacedButALiveOneIsNot) {
    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    EXPECT_EQ(m_service.stop(SIGKILL), 128 + SIGKILL);
    struct stat st {};
    ASSERT_EQ(::lstat(m_service.socket().c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_FALSE(LineClient(m_service.socket()).connected());

    m_service.start();
    ASSERT_TRUE(m_service.waitReady()) << m_service.errors();
    EXPECT_EQ(ask(m_service.socket(), "request:enable\n", "ret:enable=false"), Lines{"ret:enable=false"});

    ServiceProcess second(m_home.str());
    second.start();
    EXPECT_EQ(second.waitExit(), 1);
    EXPECT_NE(second.errors().find("cannot listen on " + m_service.socket() + ": bind: Address already in use"),
              std::string::npos)
        << second.errors();
    EXPECT_EQ(ask(m_service.socket(), "request:enable\n", "ret:enable=false"), Lines{"ret:enable=false"});
    EXPECT_EQ(m_service.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_service.socket())))
        << "a stopped service left its socket file";
}

// Started by systemd's socket activation, the service serves the socket it is handed, wherever its own would be.
TEST_F(ServiceRun, ServesTheSocketSystemdHandsOver) {
    if (::access("/usr/bin/systemd-socket-activate", X_OK) != 0)
        GTEST_SKIP() << "systemd-socket-activate is needed";
    const std::string activated = m_home.str("activated.sock");
    ServiceProcess service(m_home.str(), {},
                           {"/usr/bin/systemd-socket-activate", "--listen=" + activated, "-E", "HOME", "-E",
                            "STOWBOX_SCHEDULER_SOCKET", "-E", "STOWBOX_REGISTRY", "-E", "TZ"});
    service.setSocket(activated);
    service.start();
    ASSERT_TRUE(service.waitReady()) << service.errors();
    EXPECT_EQ(ask(activated, "request:enable\n", "ret:enable=false"), Lines{"ret:enable=false"});
    EXPECT_FALSE(std::filesystem::exists(m_home.str("run/scheduler.sock"))) << "the service made a socket of its own";
    EXPECT_EQ(service.stop(), 0) << service.errors();
    EXPECT_NE(service.errors().find("listening on " + activated), std::string::npos) << service.errors();
}

// Attacks on the running service, each bounded in count and time and made on loopback only. After each, the
// owner's request must still be answered, and within a second.
struct Attack {
    std::string name;
    std::vector<std::string> prefix; // what the service is started under
    bool needsRoot;
    void (*run)(ServiceProcess& service);
    std::string logged;      // a line the service must have logged
    bool openSocket = false; // the socket is opened to every user first
};

void PrintTo(const Attack& a, std::ostream* os) {
    *os << a.name;
}

// The owner asks for its settings: the answer's first and last lines, and how long the whole answer took.
std::pair<Lines, std::chrono::milliseconds> timedAsk(const std::string& socket) {
    const auto start = std::chrono::steady_clock::now();
    LineClient c(socket);
    c.send("request:req_settings\n");
    const Lines answer = c.readUntil("request:req_end");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (answer.size() != 10)
        return {answer, took};
    return {Lines{answer.front(), answer.back()}, took};
}

int rawConnect(const std::string& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Another user opens 1,500 connections, each one left open, while the owner asks for a setting.
void otherUserFlood(ServiceProcess& service) {
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const std::string socket = service.socket();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(11);
        for (int i = 0; i < 1500; ++i) {
            if (rawConnect(socket) < 0)
                ::_exit(12);
            if (i == 200 && ::write(toParent[1], "g", 1) != 1)
                ::_exit(13);
        }
        char done;
        ::_exit(::read(toChild[0], &done, 1) == 1 ? 0 : 14);
    }
    char go = 0;
    ASSERT_EQ(::read(toParent[0], &go, 1), 1);
    const auto [lines, took] = timedAsk(socket);
    ASSERT_EQ(::write(toChild[1], "d", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "11: cannot drop privileges, 12: cannot connect";
    EXPECT_EQ(lines, (Lines{"ret:enable=false", "request:req_end"}));
    EXPECT_LT(took.count(), 1000) << "the owner waited behind the flood";
    // Each refusal is not one log entry: the log takes a limited number a minute.
    const std::string log = service.errors();
    std::size_t refusals = 0;
    for (auto at = log.find("refused a connection"); at != std::string::npos;
         at = log.find("refused a connection", at + 1))
        ++refusals;
    EXPECT_GE(refusals, 1u);
    EXPECT_LE(refusals, 20u);
}

// The service may hold 40 descriptors; 60 of the owner's clients ask at once, and each is answered in turn.
void moreClientsThanDescriptors(ServiceProcess& service) {
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 60; ++i) {
        clients.push_back(std::make_unique<LineClient>(service.socket()));
        ASSERT_TRUE(clients.back()->connected()) << "client " << i;
        clients.back()->send("request:enable\n");
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->readLine(std::chrono::seconds(10)), std::optional<std::string>("ret:enable=false"))
            << "client " << i << " was turned away";
        clients[i]->close();
    }
}

void lineWithoutEnd(ServiceProcess& service) {
    LineClient c(service.socket());
    EXPECT_FALSE(c.send(std::string(2 * 1024 * 1024, 'x')) && !c.closedByPeer()) << "the line was taken whole";
}

// Asks for 6 MB of replies and never reads one.
void neverReads(ServiceProcess& service) {
    LineClient c(service.socket());
    std::string requests;
    for (int i = 0; i < 25000; ++i)
        requests += "request:req_settings\n";
    bool sent = true;
    for (int i = 0; i < 12 && sent; ++i)
        sent = c.send(requests);
    EXPECT_FALSE(sent) << "the service kept queueing replies nobody read";
}

// A thousand malformed lines, one of them with terminal controls and bytes outside ASCII.
void garbageLines(ServiceProcess& service) {
    LineClient c(service.socket());
    std::string lines = "bad\x1b[31m\xC3\xA4\x7F line\n";
    for (int i = 0; i < 1000; ++i)
        lines += "garbage " + std::to_string(i) + "\n";
    c.send(lines + "request:enable\n");
    EXPECT_EQ(c.readLine(), std::optional<std::string>("ret:enable=false"));
    const std::string log = service.errors();
    EXPECT_NE(log.find(": bad\\x1B[31m\\xC3\\xA4\\x7F line\n"), std::string::npos) << log;
    std::size_t dropped = 0;
    for (auto at = log.find("dropped a line"); at != std::string::npos; at = log.find("dropped a line", at + 1))
        ++dropped;
    EXPECT_EQ(dropped, 20u);
}

const Attack kAttacks[] = {
    {"OtherUserFlood", {}, true, otherUserFlood, "refused a connection from process ", true},
    {"MoreClientsThanDescriptors", {"prlimit", "--nofile=40:40"}, false, moreClientsThanDescriptors, ""},
    {"LineWithoutEnd", {}, false, lineWithoutEnd, "it sent a line longer than 1048576 bytes"},
    {"ClientThatNeverReads", {}, false, neverReads, "it does not read its replies"},
    {"GarbageLines", {}, false, garbageLines, "dropped a line that is not a valid command"},
};

class ServiceUnderAttack : public ::testing::TestWithParam<Attack> {};

TEST_P(ServiceUnderAttack, KeepsServingItsOwner) {
    const Attack& attack = GetParam();
    if (attack.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "another user's connections need root to make";
    sb::test::TempDir home;
    ServiceProcess service(home.str(), {}, attack.prefix);
    service.start();
    ASSERT_TRUE(service.waitReady()) << service.errors();
    if (attack.openSocket)
        openToEveryone(service, home.str());
    attack.run(service);
    const auto [lines, took] = timedAsk(service.socket());
    EXPECT_EQ(lines, (Lines{"ret:enable=false", "request:req_end"})) << service.errors();
    EXPECT_LT(took.count(), 1000);
    EXPECT_EQ(service.stop(), 0) << service.errors();
    if (!attack.logged.empty()) {
        EXPECT_NE(service.errors().find(attack.logged), std::string::npos) << service.errors().substr(0, 4000);
    }
}

INSTANTIATE_TEST_SUITE_P(Attacks, ServiceUnderAttack, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) { return info.param.name; });

TEST_F(ServiceRun, StartFailsWhenTheSettingsFolderIsUnusable) {
    sb::test::writeFile(m_service.settingsFolder(), "a file where the folder should be");
    m_service.start();
    EXPECT_EQ(m_service.waitExit(), 1);
    EXPECT_NE(m_service.errors().find("cannot start: cannot create the settings folder"), std::string::npos)
        << m_service.errors();
}

TEST(ServiceStart, FailsWhenTheSettingsFolderIsNotWritable) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "dropping to another user needs root";
    sb::test::TempDir home;
    std::filesystem::create_directories(home.str(".config/stowbox"));
    std::filesystem::permissions(home.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    ServiceProcess service(home.str(), {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    service.start();
    EXPECT_EQ(service.waitExit(), 1);
    EXPECT_NE(service.errors().find("is not writable"), std::string::npos) << service.errors();
}

// install and uninstall with the unit folder and systemctl taken from the environment: systemd does not run
// here, so a stand-in records how it was called.
class ServiceInstall : public ::testing::Test {
protected:
    void SetUp() override {
        sb::test::writeFile(m_home.str("systemctl"),
                            "#!/bin/sh\necho \"$@\" >> \"$HOME/systemctl.log\"\n"
                            "if [ -n \"$FAIL_ON\" ]; then case \"$*\" in *\"$FAIL_ON\"*) exit 3;; esac; fi\n"
                            "exit 0\n");
        std::filesystem::permissions(m_home.str("systemctl"), std::filesystem::perms::owner_all);
    }

    // Runs stowboxsch with one argument; its exit status and output.
    std::pair<int, std::string> run(const std::string& arg, const std::string& failOn = "") {
        std::filesystem::remove(m_home.str("service.err"));
        ServiceProcess p(m_home.str(), {"STOWBOX_SYSTEMD_UNIT_DIR=" + m_home.str("units"),
                                        "STOWBOX_SYSTEMCTL=" + m_home.str("systemctl"), "FAIL_ON=" + failOn});
        p.start({arg});
        const int status = p.waitExit();
        return {status, p.errors()};
    }

    std::string calls() {
        std::error_code ec;
        return std::filesystem::exists(m_home.str("systemctl.log"), ec) ? readFile(m_home.str("systemctl.log")) : "";
    }

    std::string user() const { return ::geteuid() == 0 ? "" : "--user "; }

    sb::test::TempDir m_home;
};

TEST_F(ServiceInstall, InstallsOnceAndUninstallsOnce) {
    auto [status, out] = run("install");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Service installed successfully\n");
    const std::string unit = readFile(m_home.str("units/stowbox-scheduler.service"));
    EXPECT_NE(unit.find("ExecStart=\"" + ServiceProcess::executable() + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("[Install]\nWantedBy="), std::string::npos);
    EXPECT_NE(unit.find("\nRequires=stowbox-scheduler.socket\n"), std::string::npos) << unit;
    // systemd listens on the socket and hands it to the service; no port is opened.
    const std::string socketUnit = readFile(m_home.str("units/stowbox-scheduler.socket"));
    EXPECT_NE(socketUnit.find("\nListenStream=%t/stowbox/scheduler.sock\nSocketMode=0600\nDirectoryMode=0700\n"),
              std::string::npos)
        << socketUnit;
    EXPECT_EQ(calls(), user() + "daemon-reload\n" + user() +
                           "enable --now stowbox-scheduler.socket stowbox-scheduler.service\n");

    std::tie(status, out) = run("INSTALL");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "CreateService failed (1073)\n");

    std::filesystem::remove(m_home.str("systemctl.log"));
    std::tie(status, out) = run("uninstall");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Service deleted successfully\n");
    EXPECT_FALSE(std::filesystem::exists(m_home.str("units/stowbox-scheduler.service")));
    EXPECT_FALSE(std::filesystem::exists(m_home.str("units/stowbox-scheduler.socket")));
    EXPECT_EQ(calls(), user() + "stop --no-block stowbox-scheduler.socket stowbox-scheduler.service\n" + user() +
                           "disable stowbox-scheduler.socket stowbox-scheduler.service\n" + user() + "daemon-reload\n");

    std::tie(status, out) = run("Uninstall");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "OpenService failed (1060)\n");
}

TEST_F(ServiceInstall, AFailedRegistrationLeavesNoUnit) {
    auto [status, out] = run("install", "daemon-reload");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "CreateService failed (3)\n");
    EXPECT_FALSE(std::filesystem::exists(m_home.str("units/stowbox-scheduler.service")));
    EXPECT_FALSE(std::filesystem::exists(m_home.str("units/stowbox-scheduler.socket")));
}

TEST_F(ServiceInstall, AnyOtherSingleArgumentDoesNothing) {
    auto [status, out] = run("--verbose"); // --help and --version print; any other word does nothing
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(calls(), "");
    EXPECT_FALSE(std::filesystem::exists(m_home.str(".config/stowbox")));
}

} // namespace
