// Runs a program as a real child process with a changed environment and collects its exit status and output.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sb::test {

struct ProcessResult {
    int status = -1; // exit status, -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] (searched in PATH) with the rest of argv. env sets variables, a missing value (std::nullopt)
// removes one; everything else is inherited. stdout and stderr are collected through files in scratch.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         const std::filesystem::path& scratch);

} // namespace sb::test
