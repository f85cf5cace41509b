// The content a file is stored with. Most files are read as they are. A file whose header says it is an SQLite
// database is one that a program may hold open while the backup runs (browsers, mail clients, desktop programs
// keep their settings so, in WAL mode with the latest changes in NAME-wal until a checkpoint): its bytes on disk
// alone are not the database. Such a file is stored as a consistent snapshot, taken with SQLite's online backup
// through a read-only connection into a private file in the temporary folder (never beside the database), which
// is gone once stored. A database that cannot be read so (a program holds it in exclusive locking mode) is
// stored as it is on disk, and its caller stores the companion files that complete it.
#pragma once

#include "common/fd_io.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace sb {

enum class ContentKind {
    Plain, // the file's own bytes
    // A consistent copy of the whole database (a snapshot, or the file itself when no program has it open in WAL
    // mode); its -wal, -shm and -journal files add nothing.
    DatabaseSnapshot,
    DatabaseAsIs, // a database stored as it is on disk: only with its -wal (or -journal) file is it complete
};

struct FileContent {
    UniqueFd fd; // invalid when the file cannot be opened (or is not a regular file)
    std::int64_t size = 0;
    // The file's last-write time; for a database the later of its own and its -wal file's, since a program in
    // WAL mode writes only the -wal file until a checkpoint.
    std::int64_t modSeconds = 0;
    ContentKind kind = ContentKind::Plain;
    std::string reason; // why a database is stored as it is
};

// How long a snapshot waits for a program that is writing the database.
inline constexpr std::chrono::milliseconds kDatabaseBusyWait{2000};

// Opens path for storing (see above): a pipe or device fails at once instead of blocking the caller.
FileContent openContent(const std::string& path);

// Whether the open file starts with the 16 bytes "SQLite format 3" and a NUL.
bool hasDatabaseHeader(int fd);

// The suffixes of SQLite's companion files beside a database.
inline constexpr const char* kDatabaseCompanions[] = {"-wal", "-shm", "-journal"};

} // namespace sb
