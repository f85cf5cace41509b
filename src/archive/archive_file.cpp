// Temporary archives and the check that a file is an archive (see archive_file.h).
#include "archive/archive_file.h"

#include "archive/sqlite_util.h"
#include "common/fd_io.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sb {

namespace {

constexpr const char* kTemporaryMark = ".stowbox-tmp.";
constexpr const char* kJournalSuffix = "-journal";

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

void syncFolder(const std::string& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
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

void TemporaryArchive::publish() {
    if (!m_fd)
        throw std::runtime_error("No archive to publish!");
    if (::fsync(m_fd.get()) != 0)
        throw std::runtime_error(std::string("Cannot write the archive to disk: ") + std::strerror(errno));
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
    m_fd.reset();
    m_path.clear();
    syncFolder(splitTarget(m_target).folder);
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
