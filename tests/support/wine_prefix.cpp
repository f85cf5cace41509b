#include "support/wine_prefix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sb::test {

namespace {

// The live processes (zombies hold nothing any more) started with WINEPREFIX set to prefix, this one excepted.
std::vector<pid_t> programsOf(const std::string& prefix) {
    const std::string wanted = "WINEPREFIX=" + prefix;
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        std::string state;
        std::getline(std::ifstream(entry.path() / "stat"), state);
        const std::size_t close = state.rfind(')');
        if (pid == ::getpid() || close == std::string::npos || state.compare(close, 3, ") Z") == 0)
            continue;
        std::ifstream vars(entry.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(vars, var, '\0');) {
            if (var == wanted) {
                pids.push_back(pid);
                break;
            }
        }
    }
    return pids;
}

} // namespace

WinePrefix::WinePrefix() {
    std::filesystem::create_directories(tmpDir());
    // Wine's own error lines, so that a prefix Wine could not make says why.
    std::map<std::string, std::optional<std::string>> bootEnv = env();
    bootEnv["WINEDEBUG"] = "-all,err+all";
    const ProcessResult boot = runProcess({"wineboot", "-i"}, bootEnv, m_root.str("scratch"));
    // In a new prefix wineboot runs itself again through start.exe and returns before that second run is done,
    // while it still starts Wine's services. The server ends on its own once they are done (Debian starts it
    // with no persistence), writing the registry files; stopping it earlier would cut the start-up short.
    run({"wineserver", "-w"});
    stopServer();
    if (boot.status != 0)
        m_failed = "wineboot -i failed with status " + std::to_string(boot.status) + ": " + boot.err;
    else
        for (const std::string made : {"user.reg", "drive_c/windows/system32/kernel32.dll"})
            if (!std::filesystem::exists(path() + "/" + made))
                m_failed += "wineboot -i made no " + made + ": " + boot.err;
}

WinePrefix::~WinePrefix() {
    stopServer();
}

std::map<std::string, std::optional<std::string>> WinePrefix::env() const {
    return {
        {"WINEPREFIX", path()},
        {"TMPDIR", tmpDir()},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="}, // no Mono or Gecko installer dialog
        {"DISPLAY", m_display.empty() ? std::nullopt : std::optional<std::string>(m_display)},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
}

ProcessResult WinePrefix::run(const std::vector<std::string>& argv) const {
    return runProcess(argv, env(), m_root.str("scratch"));
}

ProcessResult WinePrefix::wine(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"wine"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::vector<std::string> WinePrefix::regQuery(const std::string& key) const {
    const ProcessResult result = wine({"reg", "query", key});
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\n', start);
        if (end == std::string::npos)
            end = result.out.size();
        std::string line = result.out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void WinePrefix::stopServer() const {
    run({"wineserver", "-k"});
    run({"wineserver", "-w"});
    // A program the server was still starting when it went had not told it its process yet, so the server could
    // not end it; it waits for the server's answer forever. Nothing of the prefix may outlive its server.
    for (std::vector<pid_t> left = programsOf(path()); !left.empty(); left = programsOf(path())) {
        for (const pid_t pid : left)
            ::kill(pid, SIGKILL);
        ::usleep(10'000);
    }
}

RunningWineProgram::RunningWineProgram(const WinePrefix& prefix) {
    std::vector<std::string> envStrings = environmentWith(prefix.env());
    const std::vector<char*> envp = execVector(envStrings);
    std::vector<std::string> args{"wine", "cmd", "/c", "pause"};
    const std::vector<char*> argp = execVector(args);

    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_input = input[1];
    m_output = output[0];
}

RunningWineProgram::~RunningWineProgram() {
    stop();
}

bool RunningWineProgram::started() {
    if (m_pid < 0)
        return false;
    // The prompt comes only once the program runs, and so its wineserver; end of output means it ended.
    std::string seen;
    char buf[256];
    while (seen.find("Press any key") == std::string::npos) {
        const ssize_t n = ::read(m_output, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

int RunningWineProgram::stop() {
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
    int status = -1;
    if (m_pid >= 0) {
        // Its output stays open until it has ended, so what it writes last never meets a closed pipe.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_output >= 0)
        ::close(m_output);
    m_output = -1;
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace sb::test
