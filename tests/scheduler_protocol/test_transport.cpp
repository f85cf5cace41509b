// The transport over real Unix sockets: a server on a socket of its own with a small line handler, raw sockets
// to control segmenting, the client as the configuring programs use it, and other users on either end.
#include "scheduler_protocol/transport.h"

#include "support/loopback_server.h"
#include "support/other_user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A plain connection to the socket at path; -1 when it cannot be made.
int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A server on a socket of its own run by its own thread. Its line handler answers "request:echo_<n>" lines
// with n lines, queues ret:<line> for every other line, and fails (throws) on "boom".
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_loop.server().set_line_handler([this](x::session& s, const std::string& line) {
            m_received.push_back(line);
            if (line == "boom")
                throw std::runtime_error("bad line");
            if (line.rfind("echo_", 0) == 0) {
                const int n = std::stoi(line.substr(5));
                for (int i = 0; i < n; ++i)
                    s.send(line + "#" + std::to_string(i));
                return;
            }
            if (line == "end")
                s.end_batch();
            s.send("ret:" + line);
        });
        m_loop.server().set_error_handler(
            [this](const std::string& line, const std::string& what) { m_errors.push_back(line + " / " + what); });
        m_loop.server().set_end_of_batch([this] { ++m_batches; });
        m_loop.server().set_closed_handler([this](const std::string& peer, const std::string& why) {
            std::lock_guard lock(m_closedMutex);
            m_closed.push_back(why);
        });
        m_loop.start();
    }

    void TearDown() override { m_loop.stop(); }

    // The reasons sessions gave for closing their connection, once there is one (or after five seconds).
    std::vector<std::string> closedSessions() {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(m_closedMutex);
                if (!m_closed.empty())
                    return m_closed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    int rawConnect() {
        const int fd = connectTo(m_loop.socket());
        EXPECT_GE(fd, 0);
        return fd;
    }

    static std::string readLines(int fd, int count) {
        std::string data;
        while (std::count(data.begin(), data.end(), '\n') < count) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, static_cast<std::size_t>(n));
        }
        return data;
    }

    sb::test::LoopbackServer m_loop;
    std::vector<std::string> m_received; // touched by the I/O thread only while a test waits for replies
    std::vector<std::string> m_errors;
    int m_batches = 0;
    std::mutex m_closedMutex;
    std::vector<std::string> m_closed;
};

TEST_F(ServerFixture, TwoLinesInOneSegmentAreHandledInOrder) {
    const int fd = rawConnect();
    ::send(fd, "first\nsecond\n", 13, 0);
    EXPECT_EQ(readLines(fd, 2), "ret:first\nret:second\n");
    ::close(fd);
}

TEST_F(ServerFixture, ALineSplitAcrossSegmentsIsHandledOnceWhenItsLineFeedArrives) {
    const int fd = rawConnect();
    ::send(fd, "set:out", 7, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::send(fd, "put=/srv", 8, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::send(fd, "\r\n", 2, 0);
    EXPECT_EQ(readLines(fd, 1), "ret:set:output=/srv\r\n");
    ::close(fd);
}

TEST_F(ServerFixture, AFailingLineIsDroppedAndTheNextOneServed) {
    const int fd = rawConnect();
    ::send(fd, "boom\ngood\n", 10, 0);
    EXPECT_EQ(readLines(fd, 1), "ret:good\n");
    ::close(fd);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "boom / bad line");
}

TEST_F(ServerFixture, RepliesToOneRequestAllLeaveBeforeThoseOfTheNext) {
    const int fd = rawConnect();
    ::send(fd, "echo_300\necho_2\n", 16, 0);
    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += "echo_300#" + std::to_string(i) + "\n";
    expected += "echo_2#0\necho_2#1\n";
    EXPECT_EQ(readLines(fd, 302), expected);
    ::close(fd);
}

TEST_F(ServerFixture, TwoConnectionsAreServedIndependently) {
    const int a = rawConnect();
    const int b = rawConnect();
    ::send(a, "from-a-1\n", 9, 0);
    ::send(b, "from-b-1\n", 9, 0);
    EXPECT_EQ(readLines(b, 1), "ret:from-b-1\n");
    EXPECT_EQ(readLines(a, 1), "ret:from-a-1\n");
    ::send(a, "end\n", 4, 0);
    EXPECT_EQ(readLines(a, 1), "ret:end\n");
    EXPECT_EQ(m_batches, 1);
    ::close(a);
    ::close(b);
}

TEST_F(ServerFixture, ClosingSessionsEndsClientConnections) {
    const int fd = rawConnect();
    ::send(fd, "hello\n", 6, 0);
    EXPECT_EQ(readLines(fd, 1), "ret:hello\n");
    asio::post(m_loop.io(), [this] { m_loop.server().close_sessions(); });
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
}

// What one peer can make a session hold is bounded: a line that does not end within the cap, or replies the peer
// never reads, close that connection, and others are served as before.
struct LimitCase {
    std::string name;
    std::string bytes;
    std::string why;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerLimits : public ServerFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ServerLimits, ClosesTheConnectionThatBreaksThem) {
    const int fd = rawConnect();
    const std::string& bytes = GetParam().bytes;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the service closed the connection before everything was sent
        done += static_cast<std::size_t>(n);
    }
    const auto closed = closedSessions();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].rfind(GetParam().why, 0), 0u) << closed[0];
    ::close(fd);
    const int next = rawConnect();
    ::send(next, "after\n", 6, 0);
    EXPECT_EQ(readLines(next, 1), "ret:after\n");
    ::close(next);
}

INSTANTIATE_TEST_SUITE_P(
    Transport, ServerLimits,
    ::testing::Values(LimitCase{"LineWithoutEnd", std::string(2 * 1024 * 1024, 'x'), "it sent a line longer than"},
                      LimitCase{"RepliesNobodyReads", "echo_1000000\n", "it does not read its replies"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST_F(ServerFixture, ALineOfExactlyTheCapIsServed) {
    const int fd = rawConnect();
    const std::string line(x::max_line_bytes, 'a');
    ASSERT_EQ(::send(fd, (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL), static_cast<ssize_t>(line.size() + 1));
    EXPECT_EQ(readLines(fd, 1), "ret:" + line + "\n");
    ::close(fd);
}

// Where a server may listen: at a free name, or over a socket a killed service left; never over a live
// service's socket or over anything that is not a socket.
struct PlaceCase {
    std::string name;
    void (*prepare)(const std::string& path, asio::io_context& io, std::unique_ptr<x::server>& holder);
    std::string failure; // the start of the error, or "" when the server listens
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

// A socket file nobody listens on any more, as a service killed with SIGKILL leaves it.
void leaveStaleSocket(const std::string& path, asio::io_context&, std::unique_ptr<x::server>&) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
}

const PlaceCase kPlaces[] = {
    {"FreeName", [](const std::string&, asio::io_context&, std::unique_ptr<x::server>&) {}, ""},
    {"StaleSocket", leaveStaleSocket, ""},
    {"LiveService",
     [](const std::string& path, asio::io_context& io, std::unique_ptr<x::server>& holder) {
         holder = std::make_unique<x::server>(io, path);
     },
     "bind: Address already in use"},
    {"RegularFile",
     [](const std::string& path, asio::io_context&, std::unique_ptr<x::server>&) {
         sb::test::writeFile(path, "notes");
     },
     "bind: "},
    {"ForeignFolder",
     [](const std::string& path, asio::io_context&, std::unique_ptr<x::server>&) {
         // The folder holding the socket belongs to another user, who could put a socket of theirs there.
         fs::create_directories(fs::path(path).parent_path());
         ASSERT_EQ(::chown(fs::path(path).parent_path().c_str(), 65534, 65534), 0);
     },
     "folder "},
};

class ServerPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ServerPlace, ListensOnlyWhereNoOneElseDoes) {
    const PlaceCase& c = GetParam();
    if (c.name == "ForeignFolder" && ::geteuid() != 0)
        GTEST_SKIP() << "giving a folder away needs root";
    sb::test::TempDir dir;
    const std::string path = dir.str("run/scheduler.sock");
    fs::create_directories(dir.path() / "run");
    asio::io_context io;
    std::unique_ptr<x::server> first;
    c.prepare(path, io, first);
    const std::string before = fs::is_regular_file(path) ? sb::test::readFile(path) : "";
    try {
        x::server server(io, path);
        EXPECT_EQ(c.failure, "") << "listened over what was there";
        server.set_line_handler([](x::session& s, const std::string& line) { s.send("ret:" + line); });
        server.start_accept();
        std::thread runner([&io] { io.run(); });
        const int fd = connectTo(path);
        EXPECT_GE(fd, 0);
        char reply[32] = {};
        if (fd >= 0) {
            ::send(fd, "hello\n", 6, MSG_NOSIGNAL);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) > 0)
                ::recv(fd, reply, sizeof reply - 1, 0);
            ::close(fd);
        }
        EXPECT_EQ(std::string(reply), "ret:hello\n");
        asio::post(io, [&server] {
            server.stop();
            server.close_sessions();
        });
        runner.join();
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the socket file outlived its server";
    } catch (const boost::system::system_error& e) {
        EXPECT_NE(c.failure, "") << e.what();
        EXPECT_EQ(std::string(e.what()).rfind(c.failure, 0), 0u) << e.what();
        if (c.name == "RegularFile")
            EXPECT_EQ(sb::test::readFile(path), before) << "a file that was not a socket was replaced";
    }
    if (first) {
        // The live service keeps its socket and is still reachable.
        const int fd = connectTo(path);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, ServerPlace, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

TEST(Server, MakesAMissingFolderForItsOwnerOnly) {
    sb::test::TempDir dir;
    const std::string path = dir.str("runtime/stowbox/scheduler.sock");
    asio::io_context io;
    x::server server(io, path);
    struct stat folder {
    }, socket{};
    ASSERT_EQ(::lstat(dir.str("runtime/stowbox").c_str(), &folder), 0);
    ASSERT_EQ(::lstat(path.c_str(), &socket), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(socket.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
}

// A connection of another user is closed unserved, even when the socket file lets that user in.
TEST(Server, RefusesAConnectionOfAnotherUser) {
    sb::test::ThrowawayUser other;
    if (!other.ready())
        GTEST_SKIP() << "needs root, setpriv and useradd";
    sb::test::LoopbackServer loop;
    std::vector<std::string> refused;
    std::mutex refusedMutex;
    std::vector<std::string> lines;
    loop.server().set_refused_handler([&](const std::string& peer, const std::string& why) {
        std::lock_guard lock(refusedMutex);
        refused.push_back(peer + ": " + why);
    });
    loop.server().set_line_handler([&](x::session& s, const std::string& line) {
        lines.push_back(line);
        s.send("ret:" + line);
    });
    loop.start();
    // Open the way to the socket for everybody: only the peer check stands in the other user's way.
    ASSERT_EQ(::chmod(fs::path(loop.socket()).parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(loop.socket().c_str(), 0666), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!other.become())
            ::_exit(10);
        const int fd = connectTo(loop.socket());
        if (fd < 0)
            ::_exit(11);
        ::send(fd, "set:output_folder=/stolen\nrequest:req_settings\n", 48, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        ::_exit(::poll(&p, 1, 5000) > 0 && ::recv(fd, &c, 1, 0) <= 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
        << "10: cannot become the other user, 11: no connection, 12: answered or left open";
    loop.stop();
    EXPECT_TRUE(lines.empty()) << lines.front();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find(" of user " + std::to_string(other.uid()) + ": it belongs to user "), std::string::npos)
        << refused[0];
}

// Runs out of descriptors while a connection waits to be accepted: the failure is reported, and once
// descriptors are free again the waiting connection is accepted and served. Done in a child process, whose
// descriptor limit can be lowered without disturbing the tests.
TEST(Server, KeepsAcceptingAfterRunningOutOfDescriptors) {
    const pid_t child = ::fork();
    if (child == 0) {
        asio::io_context io;
        sb::test::TempDir dir;
        x::server server(io, dir.str("scheduler.sock"));
        std::atomic<int> failures{0};
        server.set_accept_error_handler([&failures](const boost::system::error_code& ec) {
            if (ec == asio::error::no_descriptors)
                ++failures;
        });
        server.set_accept_retry_delay(std::chrono::milliseconds(50));
        server.set_line_handler([](x::session& s, const std::string& line) { s.send("ret:" + line); });
        server.start_accept();
        std::thread runner([&io] { io.run(); });
        const rlimit low{128, 128};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
            ::_exit(10);
        std::vector<int> spare;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
            spare.push_back(fd);
        if (spare.empty())
            ::_exit(10);
        ::close(spare.back());
        spare.pop_back();
        // The client takes the last free descriptor; the server has none left for the connection.
        const int fd = connectTo(server.path());
        if (fd < 0)
            ::_exit(11);
        for (int i = 0; i < 500 && failures.load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (failures.load() < 2)
            ::_exit(12);
        for (int spareFd : spare)
            ::close(spareFd);
        ::send(fd, "hello\n", 6, 0);
        pollfd p{fd, POLLIN, 0};
        char reply[32] = {};
        if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, reply, sizeof reply - 1, 0) <= 0)
            ::_exit(13);
        ::_exit(std::string(reply) == "ret:hello\n" ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: no connection, 12: no failure seen, 13: not served, "
                                         "14: wrong reply";
}

// After stop() no retry revives the listening socket.
TEST(Server, StopsAcceptingForGoodWhenStopped) {
    sb::test::TempDir dir;
    asio::io_context io;
    x::server server(io, dir.str("scheduler.sock"));
    server.start_accept();
    asio::post(io, [&server] { server.stop(); });
    io.run(); // returns only when no accept and no retry timer is left
    EXPECT_LT(connectTo(dir.str("scheduler.sock")), 0);
}

// The socket's place, as each user's processes work it out: the variable both sides read, else the user's
// runtime folder; root, whose service is a system unit, keeps to /run whatever session it is called from.
TEST(SchedulerSocket, ComesFromTheEnvironmentOrTheRuntimeFolder) {
    {
        sb::test::ScopedEnv custom("STOWBOX_SCHEDULER_SOCKET", "/somewhere/else.sock");
        EXPECT_EQ(x::scheduler_socket_path(), "/somewhere/else.sock");
    }
    sb::test::ScopedEnv none("STOWBOX_SCHEDULER_SOCKET", "");
    sb::test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4321");
    if (::geteuid() == 0) {
        EXPECT_EQ(x::scheduler_socket_path(), "/run/stowbox/scheduler.sock");
        return;
    }
    EXPECT_EQ(x::scheduler_socket_path(), "/run/user/4321/stowbox/scheduler.sock");
}

// Without a runtime folder, a user's processes agree on one under /tmp; the service refuses it if another user
// made it first (ServerPlace.ForeignFolder).
TEST(SchedulerSocket, FallsBackToAFolderOfTheUsersOwn) {
    sb::test::ThrowawayUser user;
    if (!user.ready())
        GTEST_SKIP() << "needs root, setpriv and useradd";
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::unsetenv("STOWBOX_SCHEDULER_SOCKET");
        ::unsetenv("XDG_RUNTIME_DIR");
        if (!user.become())
            ::_exit(10);
        const std::string path = x::scheduler_socket_path();
        ::_exit(::write(result[1], path.data(), path.size()) == static_cast<ssize_t>(path.size()) ? 0 : 11);
    }
    ::close(result[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char text[256] = {};
    ASSERT_GT(::read(result[0], text, sizeof text - 1), 0);
    ::close(result[0]);
    EXPECT_EQ(std::string(text), "/tmp/stowbox-" + std::to_string(user.uid()) + "/scheduler.sock");
}

// The client against a server that plays the service's side of the settings and items conversations.
class ClientFixture : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        m_loop.server().set_line_handler([](x::session& s, const std::string& line) {
            if (line == "request:req_settings") {
                for (const char* reply :
                     {"ret:enable=true", "ret:scheduler_type=daily", "ret:start_time=7:5", "ret:hourly=3",
                      "ret:daily=2", "ret:weekly=mon;", "ret:monthly=30;", "ret:output_folder=/srv/b=1",
                      "ret:incremental=true", "garbage", "request:req_end"})
                    s.send(reply);
            } else if (line == "request:req_items") {
                for (const char* reply : {"ret:reg=HKEY_CURRENT_USER;Software\\Foo|Foo", "ret:path=/home/a|Custom item",
                                          "set:enable=false", "request:req_end_str"})
                    s.send(reply);
            } else {
                s.send("echo:" + line);
            }
        });
        m_clientThread = std::thread([this] { m_clientIo.run(); });
        m_client = std::make_shared<x::client>(m_clientIo, m_loop.socket());
    }
    void TearDown() override {
        m_client->close();
        m_guard.reset();
        m_clientThread.join();
        ServerFixture::TearDown();
    }

    bool connect() {
        std::promise<bool> result;
        m_client->connect([&result](bool ok) { result.set_value(ok); });
        return result.get_future().get();
    }

    asio::io_context m_clientIo;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard = asio::make_work_guard(m_clientIo);
    std::thread m_clientThread;
    std::shared_ptr<x::client> m_client;
};

TEST_F(ClientFixture, SettingsConversationFillsTheRecordAndEndsTheBatch) {
    x::settings() = {};
    std::vector<std::string> raw;
    std::promise<void> ended;
    m_client->set_raw_line_callback([&raw](const std::string& line) { raw.push_back(line); });
    std::vector<std::string> errors;
    m_client->set_error_callback([&errors](const std::string& line, const std::string&) { errors.push_back(line); });
    ASSERT_TRUE(connect());
    m_client->request_settings([&ended] { ended.set_value(); });
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const x::scheduler_settings& s = x::settings();
    EXPECT_TRUE(s.enable);
    EXPECT_EQ(s.type, 1);
    EXPECT_EQ(s.start_hour, 7);
    EXPECT_EQ(s.start_minute, 5);
    EXPECT_EQ(s.hours, 3);
    EXPECT_EQ(s.days, 2);
    EXPECT_EQ(s.week_days[0], 1);
    EXPECT_EQ(s.month_days[30], 1);
    EXPECT_EQ(s.output_folder, "/srv/b=1");
    EXPECT_TRUE(s.incremental);
    EXPECT_EQ(raw.size(), 11u);
    EXPECT_EQ(errors, std::vector<std::string>{"garbage"});
}

TEST_F(ClientFixture, ItemsConversationHandsOverEachItemLine) {
    std::vector<std::string> items;
    std::promise<void> ended;
    m_client->set_raw_line_callback([&ended](const std::string& line) {
        if (line == "request:req_end_str")
            ended.set_value();
    });
    ASSERT_TRUE(connect());
    x::settings().enable = true;
    m_client->request_items([&items](std::shared_ptr<x::command> cmd) { items.push_back(cmd->to_string()); });
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(items, (std::vector<std::string>{"ret:reg=HKEY_CURRENT_USER;Software\\Foo|Foo",
                                               "ret:path=/home/a|Custom item"}));
    EXPECT_TRUE(x::settings().enable); // a set line from the service is ignored
}

TEST_F(ClientFixture, SendNowAndSendKeepTheirOrder) {
    std::vector<std::string> echoes;
    std::promise<void> done;
    m_client->set_raw_line_callback([&](const std::string& line) {
        echoes.push_back(line);
        if (echoes.size() == 3)
            done.set_value();
    });
    m_client->set_error_callback([](const std::string&, const std::string&) {});
    ASSERT_TRUE(connect());
    EXPECT_TRUE(m_client->send_now("one"));
    m_client->send("two");
    EXPECT_TRUE(m_client->send_now("three"));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(echoes, (std::vector<std::string>{"echo:one", "echo:two", "echo:three"}));
}

TEST_F(ClientFixture, ConnectTwiceIsRefusedAndCloseForgetsTheSocket) {
    ASSERT_TRUE(connect());
    EXPECT_THROW(m_client->connect(nullptr), std::logic_error);
    m_client->close();
    // close() runs on the client's I/O thread; once it has, sending fails and a new connect is allowed.
    std::promise<void> closed;
    asio::post(m_clientIo, [&closed] { closed.set_value(); });
    closed.get_future().wait();
    EXPECT_FALSE(m_client->send_now("lost"));
    EXPECT_TRUE(connect());
}

TEST(Client, ReportsAFailedConnection) {
    asio::io_context io;
    sb::test::TempDir dir; // nobody listens there
    auto client = std::make_shared<x::client>(io, dir.str("scheduler.sock"));
    std::optional<bool> result;
    client->connect([&result](bool ok) { result = ok; });
    io.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
}

// The client believes only a service of its own user or root: another user's listener at the socket's place is
// left at once, before a line is sent, and the connection counts as failed.
struct ListenerCase {
    std::string name;
    bool otherUser;
    bool served;
};

void PrintTo(const ListenerCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientListener : public ::testing::TestWithParam<ListenerCase> {};

TEST_P(ClientListener, TalksOnlyToItsOwnUsersService) {
    const ListenerCase& c = GetParam();
    sb::test::ThrowawayUser other;
    if (c.otherUser && !other.ready())
        GTEST_SKIP() << "needs root, setpriv and useradd";
    sb::test::TempDir dir;
    ASSERT_EQ(::chmod(dir.str().c_str(), 0777), 0);
    const std::string path = dir.str("scheduler.sock");
    sb::test::ForeignServer listener(path, c.otherUser ? &other : nullptr);
    ASSERT_TRUE(listener.ready());

    asio::io_context io;
    auto client = std::make_shared<x::client>(io, path);
    std::vector<std::string> errors;
    client->set_error_callback([&errors](const std::string&, const std::string& what) { errors.push_back(what); });
    std::optional<bool> connected;
    x::client* raw = client.get();
    client->connect([&connected, raw](bool ok) {
        connected = ok;
        if (ok) {
            raw->send("set:output_folder=/home/me/private");
            raw->request_settings([raw] { raw->close(); });
        }
    });
    std::thread runner([&io] { io.run(); });
    runner.join();
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(*connected, c.served);
    const std::string received = listener.received();
    if (c.served) {
        EXPECT_NE(received.find("set:output_folder=/home/me/private\n"), std::string::npos) << received;
        EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
        EXPECT_EQ(received, "") << "a line went to another user's listener";
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("is served by process "), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(" of user " + std::to_string(other.uid())), std::string::npos) << errors[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, ClientListener,
                         ::testing::Values(ListenerCase{"OwnUser", false, true},
                                           ListenerCase{"OtherUser", true, false}),
                         [](const ::testing::TestParamInfo<ListenerCase>& info) { return info.param.name; });

} // namespace
