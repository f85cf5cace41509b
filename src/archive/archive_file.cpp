// Temporary archives and the check that a file is an archive (see archive_file.h).
#include "archive/archive_file.h"

#include "archive/sqlite_util.h"
#include "common/fd_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sb {

namespace {

constexpr const char* kTemporaryMark = ".stowbox-tmp.";
constexpr const char* kJournalSuffix = "-journal";
constexpr const char* kLockSuffix = ".stowbox-lock";
// How often a run waiting for the lock looks again.
constexpr std::chrono::milliseconds kLockRetry{50};

struct TargetParts {
    std::string folder; // never empty: "." for a bare name
    std::string name;
};

TargetParts splitTarget(const std::string& target) {
    const std::filesystem::path p(target);
    std::string folder = p.parent_path().string();
    return {folder.empty() ? "." : folder, p.filename().string()};
}

std::string temporaryPrefix(const std::string& name) {
    return "." + name + kTemporaryMark;
}

// A journal SQLite would roll back into the file beside it: one that starts with its header's magic bytes.
bool isHotJournal(const std::string& journal) {
    static constexpr unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const UniqueFd fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return false;
    unsigned char head[8] = {};
    return ::read(fd.get(), head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kMagic, sizeof head) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

void removeStaleTemporaries(const std::string& target) {
    const TargetParts parts = splitTarget(target);
    const std::string prefix = temporaryPrefix(parts.name);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(parts.folder.c_str())) {
        while (const dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0 && !endsWith(name, kJournalSuffix))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : names) {
        const std::string path = parts.folder + "/" + name;
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd)
            continue;
        // A lock that cannot be taken belongs to a run still writing this file.
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink((path + kJournalSuffix).c_str());
            ::unlink(path.c_str());
        }
    }
}

std::string archiveLockPath(const std::string& target) {
    const TargetParts parts = splitTarget(target);
    return parts.folder + "/." + parts.name + kLockSuffix;
}

ArchiveLock::Result ArchiveLock::acquire(const std::string& target, std::chrono::milliseconds wait) {
    release();
    const std::string path = archiveLockPath(target);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
        if (!fd)
            return Result::Unavailable;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            // The holder before us removes the file as it lets go: a lock on a file no longer at the name
            // excludes nobody, so it is taken again on the file that is there now.
            struct stat held {};
            struct stat named {};
            if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                m_path = path;
                m_fd = std::move(fd);
                return Result::Locked;
            }
            continue;
        }
        if (errno != EWOULDBLOCK)
            return Result::Unavailable;
        if (std::chrono::steady_clock::now() >= deadline)
            return Result::Busy;
        std::this_thread::sleep_for(kLockRetry);
    }
}

void ArchiveLock::release() {
    if (!m_fd)
        return;
    // Removed while still locked, so that no run takes a lock on a file that is about to go.
    ::unlink(m_path.c_str());
    m_fd.reset();
    m_path.clear();
}

bool TemporaryArchive::create(const std::string& target) {
    discard();
    removeStaleTemporaries(target);
    const TargetParts parts = splitTarget(target);
    std::string pattern = parts.folder + "/" + temporaryPrefix(parts.name) + "XXXXXX";
    // mkstemp creates the file 0600: an archive holds secrets, and the name it gets at the end keeps that mode.
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd)
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        fd.reset();
        ::unlink(pattern.c_str());
        return false;
    }
    m_target = target;
    m_path = pattern;
    m_fd = std::move(fd);
    return true;
}

void TemporaryArchive::sync() {
    if (!m_fd)
        throw std::runtime_error("No archive to publish!");
    if (::fsync(m_fd.get()) != 0)
        throw std::runtime_error(std::string("Cannot write the archive to disk: ") + std::strerror(errno));
}

void TemporaryArchive::published(const std::string& name) {
    m_fd.reset();
    m_path.clear();
    syncFolder(splitTarget(name).folder);
}

std::string apartName(const std::string& target, int n) {
    const std::filesystem::path p(target);
    const std::string name = p.filename().string();
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    const std::string mark = n <= 1 ? ".partial" : ".partial-" + std::to_string(n);
    return (p.parent_path() / (stem + mark + extension)).string();
}

std::string TemporaryArchive::publishApart() {
    sync();
    constexpr int kTries = 1000;
    for (int n = 1; n <= kTries; ++n) {
        const std::string name = apartName(m_target, n);
        // A journal at the name would be rolled back into the file given that name.
        if (::access((name + kJournalSuffix).c_str(), F_OK) == 0)
            continue;
        int rc = ::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system without the no-replace rename: a hard link fails the same way on a taken name.
            rc = ::link(m_path.c_str(), name.c_str());
            if (rc == 0)
                ::unlink(m_path.c_str());
        }
        if (rc == 0) {
            published(name);
            return name;
        }
        if (errno != EEXIST)
            throw std::runtime_error("Cannot keep the archive as \"" + name + "\": " + std::strerror(errno));
    }
    throw std::runtime_error("Cannot keep the archive beside \"" + m_target + "\": every name is taken");
}

void TemporaryArchive::publish() {
    sync();
    // A journal a killed run left beside the old archive must not meet the new one: SQLite would roll it back
    // into a file it does not belong to. Reading the old archive rolls a live one back; what stays is inert.
    const std::string journal = m_target + kJournalSuffix;
    if (::access(journal.c_str(), F_OK) == 0) {
        isArchiveFile(m_target);
        if (isHotJournal(journal))
            throw std::runtime_error("Cannot replace \"" + m_target +
                                     "\": the journal beside it cannot be rolled back");
        ::unlink(journal.c_str());
    }
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        throw std::runtime_error("Cannot replace \"" + m_target + "\": " + std::strerror(errno));
    published(m_target);
}

void TemporaryArchive::discard() {
    if (!m_fd)
        return;
    ::unlink((m_path + kJournalSuffix).c_str());
    ::unlink(m_path.c_str());
    m_fd.reset();
    m_path.clear();
}

bool isArchiveFile(const std::string& path) {
    try {
        const Database db(openExistingDatabase(path, "Failed to open database!"));
        Statement count(db.get(), "select count(*) from sqlite_master where type = 'table' and name in "
                                  "('info', 'apps', 'files', 'regs', 'boxes')");
        return count.step() && count.columnInt64(0) == 5;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace sb
