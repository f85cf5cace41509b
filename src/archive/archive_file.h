// The archive file as a whole: a new archive is written under a temporary name beside its target and takes the
// target's name only once it is complete, so the archive it replaces survives a failed or killed run.
//
// Temporary names are ".<archive name>.stowbox-tmp.XXXXXX" (hidden, in the target's folder, created 0600). The
// run that owns one holds an advisory lock on it; one whose lock is free was left by a run that died, and is
// removed together with its journal by the next run writing to the same target.
#pragma once

#include "common/fd_io.h"

#include <chrono>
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
    // Keeps the temporary file apart instead, leaving whatever is at the target as it is: it takes the first
    // free name of "<stem>.partial<ext>", "<stem>.partial-2<ext>", ... beside the target, never replacing a file.
    // Returns that name; throws a clear text when no name can be taken.
    std::string publishApart();
    // Removes the temporary file and its journal, if any is left.
    void discard();

    bool active() const { return m_fd.valid(); }
    const std::string& path() const { return m_path; }
    const std::string& target() const { return m_target; }

private:
    void sync();
    // The file is published under name: forget it as temporary and make its folder entry durable.
    void published(const std::string& name);

    std::string m_target;
    std::string m_path;
    UniqueFd m_fd;
};

// The n-th name publishApart() tries for target (n from 1).
std::string apartName(const std::string& target, int n);

// The exclusive right to write one archive path, for a whole run. It is an advisory lock on a hidden file beside
// the path (".<archive name>.stowbox-lock"), not on the archive itself, because a new archive takes the path by
// a rename and a lock on the old file would not cover the new one. The lock file is removed on release; one that
// a killed run left behind is free and is simply taken again.
class ArchiveLock {
public:
    enum class Result {
        Locked,
        Busy,        // another run held it for the whole wait
        Unavailable, // no lock file can be made beside the path (a missing or read-only folder)
    };

    ArchiveLock() = default;
    ~ArchiveLock() { release(); }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    // Takes the lock on target, trying again until wait has passed while another run holds it.
    Result acquire(const std::string& target, std::chrono::milliseconds wait);
    void release();

    bool held() const { return m_fd.valid(); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    UniqueFd m_fd;
};

// The name of the lock file of target (see ArchiveLock).
std::string archiveLockPath(const std::string& target);

// Removes the temporary files that runs writing target left behind when they died.
void removeStaleTemporaries(const std::string& target);

// Whether path holds an archive: an SQLite database with the five tables of the format.
bool isArchiveFile(const std::string& path);

} // namespace sb
