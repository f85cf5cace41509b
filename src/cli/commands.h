// The subcommands of stowbox-cli. Each takes the arguments after its name and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace sb::cli {

using Args = std::vector<std::string>;

int runBackup(const Args& args);    // cli_backup.cpp
int runProfiles(const Args& args);  // cli_profiles.cpp
int runList(const Args& args);      // cli_restore.cpp
int runRestore(const Args& args);   // cli_restore.cpp
int runReg(const Args& args);       // cli_reg.cpp
int runScheduler(const Args& args); // cli_scheduler.cpp
int runCustom(const Args& args);    // cli_custom.cpp
int runConfig(const Args& args);    // cli_config.cpp

} // namespace sb::cli
