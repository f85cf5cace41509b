// Runs a program as a real child process with a changed environment and collects its exit status and output.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sb::test {

struct ProcessResult {
    int status = -1; // exit status, -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// This process's environment with env applied: a value sets a variable, std::nullopt removes one. Entries are
// "NAME=value", ready for an exec call.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& env);

// Pointers to the strings, followed by a null pointer: an argument or environment vector for an exec call. The
// strings must outlive it.
std::vector<char*> execVector(std::vector<std::string>& strings);

// Runs argv[0] (searched in PATH) with the rest of argv. env sets variables, a missing value (std::nullopt)
// removes one; everything else is inherited. stdout and stderr are collected through files in scratch.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         const std::filesystem::path& scratch);

// The names (as in /proc/PID/comm) of the programs this process has started and not yet waited for.
std::set<std::string> childProgramNames();

} // namespace sb::test
