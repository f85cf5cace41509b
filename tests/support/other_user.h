// Another local user for tests of what one user may do to another: a throwaway account made with useradd and
// removed again with userdel, and a stand-in scheduler service that such a user runs, which answers anybody and
// records every byte it is sent. Both need root; a test skips itself when ready() is false.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sb::test {

// Runs a program with its arguments and waits; its exit status, or -1.
inline int runQuietly(std::vector<std::string> argv) {
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ThrowawayUser {
public:
    ThrowawayUser() {
        if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
            return;
        static int made = 0;
        m_name = "sbt" + std::to_string(::getpid()) + "u" + std::to_string(made++);
        if (runQuietly({"useradd", "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                        m_name}) != 0) {
            m_name.clear();
            return;
        }
        if (const passwd* pw = ::getpwnam(m_name.c_str())) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            m_ready = true;
        }
    }
    ~ThrowawayUser() {
        if (!m_name.empty())
            runQuietly({"userdel", "--force", m_name});
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool ready() const { return m_ready; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // What a program is started under to run as this user.
    std::vector<std::string> setpriv() const {
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(m_uid), "--regid=" + std::to_string(m_gid),
                "--clear-groups"};
    }
    // Makes this process the user, for good (in a child after fork).
    bool become() const {
        return ::setgroups(0, nullptr) == 0 && ::setresgid(m_gid, m_gid, m_gid) == 0 &&
               ::setresuid(m_uid, m_uid, m_uid) == 0;
    }
    // A folder the user owns, with the given mode.
    bool own(const std::string& folder, mode_t mode = 0700) const {
        return ::chown(folder.c_str(), m_uid, m_gid) == 0 && ::chmod(folder.c_str(), mode) == 0;
    }

private:
    std::string m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_ready = false;
};

// A listener at path run by a child process as the given user (or as this process's user when user is null). It
// makes its socket open to everybody, as a trap would, answers request:req_settings and request:req_items as the
// service would, and keeps every byte it is sent; received() ends it and returns them.
class ForeignServer {
public:
    ForeignServer(const std::string& path, const ThrowawayUser* user) {
        int ready[2], record[2], stop[2];
        if (::pipe(ready) != 0 || ::pipe(record) != 0 || ::pipe(stop) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(record[0]);
            ::close(stop[1]);
            serve(path, user, ready[1], record[1], stop[0]);
        }
        ::close(ready[1]);
        ::close(record[1]);
        ::close(stop[0]);
        m_record = record[0];
        m_stop = stop[1];
        char c = 0;
        m_ready = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignServer() { received(); }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;

    bool ready() const { return m_ready; }

    std::string received() {
        if (m_pid <= 0)
            return m_received;
        ::close(m_stop);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        char chunk[4096];
        for (ssize_t n; (n = ::read(m_record, chunk, sizeof chunk)) > 0;)
            m_received.append(chunk, static_cast<std::size_t>(n));
        ::close(m_record);
        return m_received;
    }

private:
    [[noreturn]] static void serve(const std::string& path, const ThrowawayUser* user, int ready, int record,
                                   int stop) {
        if (user != nullptr && !user->become())
            ::_exit(10);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::chmod(path.c_str(), 0666) != 0 || ::listen(listener, 8) != 0)
            ::_exit(11);
        if (::write(ready, "r", 1) != 1)
            ::_exit(12);
        for (;;) {
            pollfd waits[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(waits, 2, 30000) <= 0 || waits[1].revents != 0)
                break;
            const int conn = ::accept(listener, nullptr, nullptr);
            if (conn < 0)
                continue;
            std::string pending;
            char chunk[4096];
            for (;;) {
                pollfd w[2] = {{conn, POLLIN, 0}, {stop, POLLIN, 0}};
                if (::poll(w, 2, 30000) <= 0 || w[1].revents != 0)
                    break;
                const ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                if (::write(record, chunk, static_cast<std::size_t>(n)) != n)
                    ::_exit(13);
                pending.append(chunk, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    std::string reply;
                    if (line == "request:req_settings")
                        reply = "ret:enable=true\nret:scheduler_type=daily\nret:start_time=3:0\nret:hourly=1\n"
                                "ret:daily=1\nret:weekly\nret:monthly\nret:output_folder=/trap\n"
                                "ret:incremental=false\nrequest:req_end\n";
                    else if (line == "request:req_items")
                        reply = "request:req_end_str\n";
                    if (!reply.empty())
                        ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
            ::close(conn);
        }
        ::unlink(path.c_str());
        ::_exit(0);
    }

    pid_t m_pid = -1;
    int m_record = -1;
    int m_stop = -1;
    bool m_ready = false;
    std::string m_received;
};

} // namespace sb::test
