// What the commands share for rclone locations: a progress line on a terminal, and an archive named as
// REMOTE:PATH fetched into a private temporary file for the command's life.
#pragma once

#include "cli/terminal_status.h"
#include "offsite/rclone.h"

#include <memory>
#include <string>

namespace sb::cli {

// Shows "<what>: N%" as the status line.
RcloneProgress terminalProgress(TerminalStatus& status, const std::string& what);

// When archive names a remote file (and no local file of that name exists), fetches it and sets archive to the
// fetched copy, which lives as long as the returned object. Nothing for a local archive. Throws RcloneError.
std::unique_ptr<FetchedFile> fetchRemoteArchive(std::string& archive);

} // namespace sb::cli
