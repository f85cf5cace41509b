/*
 * Starts a program with posix_spawnp, using this process's environment plus overrides, and points
 * its stdout and stderr at files in a scratch folder. After waiting for the program it reads those
 * files back. environmentWith builds the NAME=value strings and execVector turns string vectors
 * into the null-ended pointer arrays the spawn call needs; runProcess chains them.
 * childProgramNames reads /proc to name the children of this process.
 */
#include "support/run_process.h"

#include "support/temp_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace sb::test {

// A map keeps one entry per name, so an override replaces the inherited value, and the output
// comes out sorted by name.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        // Entries without '=' are dropped.
        if (const std::size_t eq = kv.find('='); eq != std::string::npos)
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : vars)
        envStrings.push_back(name + "=" + value);
    return envStrings;
}

// The pointers point into the strings' own buffers, so strings must not grow or be reassigned
// while the vector is in use.
std::vector<char*> execVector(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         const std::filesystem::path& scratch) {
    std::vector<std::string> envStrings = environmentWith(env);
    const std::vector<char*> envp = execVector(envStrings);
    // argv is copied because execVector needs non-const strings to take data() from.
    std::vector<std::string> args = argv;
    const std::vector<char*> argp = execVector(args);

    std::filesystem::create_directories(scratch);
    const std::string outPath = (scratch / "process.out").string();
    const std::string errPath = (scratch / "process.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null so the child never waits for input from the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ProcessResult result;
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0) {
        int status = 0;
        // The wait is repeated while a signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal gives -1, not its signal number.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

std::set<std::string> childProgramNames() {
    std::set<std::string> names;
    // Each thread keeps its own children list, so every task is read to cover children started
    // from any thread.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (std::string pid; children >> pid;) {
            std::string comm;
            std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
            names.insert(comm);
        }
    }
    return names;
}

} // namespace sb::test
