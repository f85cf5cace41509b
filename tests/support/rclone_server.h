// rclone for the tests: a configuration file of the test's own (RCLONE_CONFIG points to it, never to the user's),
// and a WebDAV server that "rclone serve webdav" runs on 127.0.0.1 on a free port, read from its start-up line.
#pragma once

#include "support/temp_dir.h"

#include <boost/regex.hpp>

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace sb::test {

// Sets RCLONE_CONFIG to a file in folder holding text, for the object's life.
class RcloneConfig {
public:
    RcloneConfig(const std::filesystem::path& folder, const std::string& text)
        : m_path((folder / "rclone.conf").string())
        , m_env("RCLONE_CONFIG", (writeFile(m_path, text), m_path)) {}
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    ScopedEnv m_env;
};

// "rclone serve webdav" of root on 127.0.0.1; the constructor returns once the server listens.
class WebDavServer {
public:
    WebDavServer(const std::string& root, const std::string& configPath) {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(err[1], 2);
            ::setenv("RCLONE_CONFIG", configPath.c_str(), 1);
            // No directory cache: the tests also change the served folder behind the server's back.
            ::execlp("rclone", "rclone", "serve", "webdav", "--addr", "127.0.0.1:0", "--dir-cache-time", "0s", "--",
                     root.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(err[1]);
        // The server names its address once it listens; the pipe ends if it fails to start.
        static const boost::regex started("started on (http://127\\.0\\.0\\.1:\\d+/)");
        std::string text;
        char buffer[512];
        boost::smatch m;
        while (!boost::regex_search(text, m, started)) {
            const ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n <= 0) {
                ::close(err[0]);
                throw std::runtime_error("rclone serve webdav did not start: " + text);
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        m_url = m[1].str();
        m_stderr = err[0]; // kept open, so the server never writes into a closed pipe
    }
    ~WebDavServer() {
        stop(SIGTERM);
        ::close(m_stderr);
    }
    WebDavServer(const WebDavServer&) = delete;
    WebDavServer& operator=(const WebDavServer&) = delete;

    const std::string& url() const { return m_url; }
    // Ends the server at once, as a crash or a lost connection would.
    void kill9() { stop(SIGKILL); }

private:
    void stop(int signal) {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_stderr = -1;
    std::string m_url;
};

} // namespace sb::test
