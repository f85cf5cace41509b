// The content a file is stored with (see file_content.h).
#include "archive/file_content.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace sb {

namespace {

constexpr char kDatabaseHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, CloseDatabase>;

std::string failureText(sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return std::string(message ? message : "unknown failure") + ", ret=" + std::to_string(rc);
}

// A private file in the temporary folder for the snapshot: mode 0600 and a name no one else has. SQLite needs the
// name to write it; the caller removes the name once it has the file open.
UniqueFd createSnapshotFile(std::string* path) {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/stowbox-snapshot-XXXXXX";
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd)
        *path = name;
    return fd;
}

// Removes the snapshot file's name on every way out; the open descriptor keeps its content until closed.
class SnapshotName {
public:
    explicit SnapshotName(std::string path)
        : m_path(std::move(path)) {}
    ~SnapshotName() { ::unlink(m_path.c_str()); }
    SnapshotName(const SnapshotName&) = delete;
    SnapshotName& operator=(const SnapshotName&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Copies the database at path into a private file through a read-only connection, which sees the database as
// its last commit left it (the -wal file included) and waits for a writer up to kDatabaseBusyWait. Returns the
// snapshot open for reading, or an invalid descriptor with the reason in *reason.
UniqueFd takeSnapshot(const std::string& path, std::string* reason) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const DatabaseHandle source(raw);
    if (rc != SQLITE_OK) {
        *reason = failureText(raw, rc);
        return {};
    }
    sqlite3_busy_timeout(source.get(), static_cast<int>(kDatabaseBusyWait.count()));

    std::string snapshotPath;
    UniqueFd snapshot = createSnapshotFile(&snapshotPath);
    if (!snapshot) {
        *reason = std::string("cannot create a file in the temporary folder: ") + std::strerror(errno);
        return {};
    }
    const SnapshotName name(snapshotPath);
    raw = nullptr;
    rc = sqlite3_open_v2(snapshotPath.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const DatabaseHandle target(raw);
    if (rc != SQLITE_OK) {
        *reason = failureText(raw, rc);
        return {};
    }
    // The snapshot is thrown away on any failure, so it needs no journal beside it and no syncing.
    sqlite3_exec(target.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
    if (!backup) {
        *reason = failureText(target.get(), sqlite3_errcode(target.get()));
        return {};
    }
    // One step: the whole copy under one read transaction, so it is one consistent state of the database.
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        *reason = failureText(rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? nullptr : source.get(), rc);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            *reason = "the database is locked by another program (" + *reason + ")";
        return {};
    }
    return snapshot;
}

std::int64_t modSecondsOf(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

} // namespace

namespace {

// Whether the header's file format bytes (offsets 18 and 19) say WAL mode.
bool inWalMode(int fd) {
    unsigned char versions[2] = {0, 0};
    ssize_t n;
    do
        n = ::pread(fd, versions, sizeof versions, 18);
    while (n < 0 && errno == EINTR);
    return n == 2 && versions[0] == 2 && versions[1] == 2;
}

} // namespace

bool hasDatabaseHeader(int fd) {
    char header[sizeof kDatabaseHeader];
    ssize_t n;
    do
        n = ::pread(fd, header, sizeof header, 0);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof header) && std::memcmp(header, kDatabaseHeader, sizeof header) == 0;
}

FileContent openContent(const std::string& path) {
    FileContent content;
    struct stat st {};
    content.fd = openRegularForRead(path, st);
    if (!content.fd)
        return content;
    content.size = static_cast<std::int64_t>(st.st_size);
    content.modSeconds = modSecondsOf(st);
    if (!hasDatabaseHeader(content.fd.get()))
        return content;

    struct stat wal {};
    const bool haveWal = ::stat((path + "-wal").c_str(), &wal) == 0 && S_ISREG(wal.st_mode);
    if (haveWal)
        content.modSeconds = std::max(content.modSeconds, modSecondsOf(wal));
    // A database in WAL mode without its -wal file is open nowhere (the last connection to close removes it), so
    // the file is the whole database; a connection of ours would only leave an empty -wal and -shm beside it.
    if (!haveWal && inWalMode(content.fd.get())) {
        content.kind = ContentKind::DatabaseSnapshot;
        return content;
    }
    std::string reason;
    UniqueFd snapshot = takeSnapshot(path, &reason);
    struct stat taken {};
    if (snapshot && ::fstat(snapshot.get(), &taken) == 0) {
        content.fd = std::move(snapshot);
        content.size = static_cast<std::int64_t>(taken.st_size);
        content.kind = ContentKind::DatabaseSnapshot;
        return content;
    }
    content.kind = ContentKind::DatabaseAsIs;
    content.reason = reason.empty() ? std::string("the snapshot cannot be read") : reason;
    return content;
}

} // namespace sb
