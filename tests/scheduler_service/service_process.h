// Test helpers for the scheduler service: a plain line client on the service's Unix socket, a real stowboxsch
// process in a temporary home, and the profile names of the archive a run made.
#pragma once

#include "archive/archive_reader.h"

#include <boost/regex.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sb::test {

// The names of an archive's profiles, in the archive's order.
inline std::vector<std::string> archiveAppNames(sb::ArchiveReader& reader) {
    std::vector<std::string> apps;
    reader.listApps([&apps](std::int64_t, const std::string& name) { apps.push_back(name); });
    return apps;
}

// The lines of a run's log, each of which must end with CR LF, with the time prefix "[2013-Jan-05 09:03:07]: "
// taken off; a line without that prefix is returned as "(no time) " and the line.
// The service's answer to request:req_settings: the nine timetable lines given, the after-run settings of a
// service that was never told any (keep everything, no copy, no success notice), and the end of the answer.
inline std::vector<std::string> settingsAnswer(std::vector<std::string> timetable) {
    for (const char* line : {"ret:keep_last=0", "ret:keep_daily=0", "ret:keep_weekly=0", "ret:keep_monthly=0",
                             "ret:copy_to", "ret:prune_remote=false", "ret:notify_success=false", "request:req_end"})
        timetable.push_back(line);
    return timetable;
}

inline std::vector<std::string> runLogLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const boost::regex prefix("^\\[\\d{4}-[A-Z][a-z]{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\]: (.*)$");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        const bool ended = end != std::string::npos;
        if (!ended)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        boost::smatch m;
        lines.push_back(boost::regex_match(line, m, prefix) ? m[1].str() : "(no time) " + line);
        if (!ended)
            lines.back() += " (no CR LF)";
        start = end + 2;
    }
    return lines;
}

// A blocking connection to a Unix socket, made with plain system calls (so that it can be made in a child after
// fork), that sends raw bytes and reads whole lines with a time limit.
class LineClient {
public:
    explicit LineClient(const std::string& socketPath) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof addr.sun_path) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LineClient() { close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next line without its line feed; nothing when none arrives in time or the peer closed.
    std::optional<std::string> readLine(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_fd < 0)
                return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Lines up to and including the one equal to last.
    std::vector<std::string> readUntil(const std::string& last,
                                       std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::vector<std::string> lines;
        while (auto line = readLine(wait)) {
            lines.push_back(*line);
            if (*line == last)
                break;
        }
        return lines;
    }

    // True when the peer closed the connection (or nothing arrives and the socket reports an end) in time.
    bool closedByPeer(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return false;
        char c;
        return ::recv(m_fd, &c, 1, 0) <= 0;
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

// stowboxsch started with HOME set to a temporary folder (so its settings live in HOME/.config/stowbox) and
// STOWBOX_SCHEDULER_SOCKET set to HOME/run/scheduler.sock; its standard error goes to HOME/service.err. The
// extra environment comes first, so it overrides those.
class ServiceProcess {
public:
    explicit ServiceProcess(std::string home, std::vector<std::string> extraEnv = {},
                            std::vector<std::string> prefix = {})
        : m_home(std::move(home))
        , m_socket(m_home + "/run/scheduler.sock")
        , m_extraEnv(std::move(extraEnv))
        , m_prefix(std::move(prefix)) {}
    ~ServiceProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    static std::string executable() { return STOWBOX_SCHEDULER_EXE; }

    void start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = m_prefix;
        argv.push_back(executable());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = m_extraEnv;
        for (std::string fixed : {"HOME=" + m_home, "STOWBOX_SCHEDULER_SOCKET=" + m_socket,
                                  std::string("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), std::string("TZ=UTC"),
                                  "STOWBOX_REGISTRY=" + m_home + "/registry"})
            env.push_back(fixed);
        std::vector<char*> cargv, cenv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        const std::string errPath = m_home + "/service.err";
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            if (fd >= 0) {
                ::dup2(fd, 2);
                ::dup2(fd, 1);
            }
            ::execvpe(cargv[0], cargv.data(), cenv.data());
            ::_exit(127);
        }
    }

    // Waits until the service accepts connections; false when it ended or did not listen in time.
    bool waitReady(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (exited())
                return false;
            LineClient probe(m_socket);
            if (probe.connected())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool exited() {
        if (m_pid <= 0)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = status;
            return true;
        }
        return false;
    }

    // Sends the signal and waits for the end; the exit status, or -1 when it did not end in time.
    int stop(int signo = SIGTERM, std::chrono::milliseconds wait = std::chrono::seconds(40)) {
        if (m_pid > 0)
            ::kill(m_pid, signo);
        return waitExit(wait);
    }

    int waitExit(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!exited()) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }

    std::string errors() const {
        std::ifstream in(m_home + "/service.err");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string settingsFolder() const { return m_home + "/.config/stowbox"; }
    const std::string& socket() const { return m_socket; }
    // Where the service is looked for, when the extra environment makes it listen elsewhere.
    void setSocket(std::string path) { m_socket = std::move(path); }
    pid_t pid() const { return m_pid; }

private:
    std::string m_home;
    std::string m_socket;
    std::vector<std::string> m_extraEnv;
    std::vector<std::string> m_prefix;
    pid_t m_pid = -1;
    int m_status = 0;
};

} // namespace sb::test
