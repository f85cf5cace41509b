// The history and pruning of a remote folder (REMOTE:PATH, rclone.h), and the copy of a finished archive to one.
#pragma once

#include "offsite/archive_history.h"
#include "offsite/prune.h"
#include "offsite/rclone.h"

#include <string>
#include <vector>

namespace sb {

// The time-stamped archives of a remote folder, oldest first. With readContent each archive is fetched into a
// private temporary file to read its profiles and counts (and removed again); without it, whether a file holds an
// archive is told by its first bytes. Throws RcloneError.
std::vector<HistoryEntry> listRemoteHistory(const std::string& remoteFolder, bool readContent,
                                            const StampNames& names = {});

// The keep rule applied to a remote folder, as pruneFolder does locally: only archives named by our time stamps
// whose content starts as an archive does take part, and each takes its .log with it. Throws RcloneError when
// the folder cannot be listed; a file that cannot be removed is a failure line.
PruneResult pruneRemoteFolder(const std::string& remoteFolder, const KeepRule& rule, bool dryRun,
                              const StampNames& names = {});

// Copies the archive, and its log when there is one, into the remote folder under their own names; returns the
// remote location of the archive. The log goes after the archive, so a remote folder never has a log without
// its archive. Throws RcloneError.
std::string copyArchiveOffsite(const std::string& archive, const std::string& log, const std::string& remoteFolder,
                               const RcloneProgress& progress = {}, std::stop_token stop = {});

} // namespace sb
