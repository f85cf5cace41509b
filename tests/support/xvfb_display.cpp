/*
 * Starts Xvfb with -displayfd on a pipe and takes what the server writes there, up to a newline,
 * as the display ":N". A spawn that fails, or a pipe that ends before any digit, leaves name()
 * empty and failed() set instead; the destructor terminates the server and reaps it.
 */
#include "support/xvfb_display.h"

#include "support/run_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sb::test {

XvfbDisplay::XvfbDisplay() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        m_failed = "no pipe";
        return;
    }
    // -displayfd: the server picks a free display and writes its number once it accepts clients.
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    const std::vector<char*> argp = execVector(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe is close-on-exec, but the copy dup2 makes on descriptor 3, the one -displayfd
    // names, is not, so Xvfb keeps just that end.
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&m_pid, argp[0], &actions, nullptr, argp.data(), environ) != 0) {
        m_pid = -1;
        m_failed = "Xvfb cannot be started (Debian's xvfb package; make test installs it)";
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);

    std::string number;
    char c;
    // The write end is closed above, so a server that exits without writing, or no server at all,
    // makes read return 0 rather than block.
    for (;;) {
        const ssize_t n = ::read(ready[0], &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            break;
        number.push_back(c);
    }
    ::close(ready[0]);
    if (m_pid >= 0 && number.empty())
        m_failed = "Xvfb ended before it named its display";
    else if (m_pid >= 0)
        m_name = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
    if (m_pid < 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace sb::test
