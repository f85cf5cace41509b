// The archive file as a whole: a new archive is written under a temporary name beside its target and takes the
// target's name only once it is complete, so the archive it replaces survives a failed or killed run.
//
// Temporary names are ".<archive name>.stowbox-tmp.XXXXXX" (hidden, in the target's folder, created 0600). The
// run that owns one holds an advisory lock on it; one whose lock is free was left by a run that died, and is
// removed together with its journal by the next run writing to the same target.
#pragma once

#include "common/fd_io.h"

#include <string>

namespace sb {

class TemporaryArchive {
public:
    TemporaryArchive() = default;
    ~TemporaryArchive() { discard(); }
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;

    // Creates and locks a fresh temporary file beside target, after removing the stale ones of earlier runs.
    // False when the folder cannot take a new file.
    bool create(const std::string& target);
    // Makes the temporary file the target: synced, renamed over whatever is at the target, folder synced.
    // Throws a clear text when the rename fails (the temporary file then stays until discard()).
    void publish();
    // Removes the temporary file and its journal, if any is left.
    void discard();

    bool active() const { return m_fd.valid(); }
    const std::string& path() const { return m_path; }
    const std::string& target() const { return m_target; }

private:
    std::string m_target;
    std::string m_path;
    UniqueFd m_fd;
};

// Removes the temporary files that runs writing target left behind when they died.
void removeStaleTemporaries(const std::string& target);

// Whether path holds an archive: an SQLite database with the five tables of the format.
bool isArchiveFile(const std::string& path);

} // namespace sb
