// One file put back from its boxes: temporary file, comparison with the current content, trash and rename.
#include "restore/file_restore.h"

#include "common/fd_io.h"
#include "common/temp_names.h"
#include "restore/trash.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace sb {

namespace {

bool startsWithFolder(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (const fs::path& element : folder) {
        if (p == path.end() || *p != element)
            return false;
        ++p;
    }
    return true;
}

// The nearest folder at or above path that exists, with its stat in st.
fs::path nearestExisting(fs::path path, struct stat& st) {
    while (!path.empty() && ::stat(path.c_str(), &st) != 0) {
        if (path == path.parent_path())
            break;
        path = path.parent_path();
    }
    return path;
}

void refuseSystemFolders(const fs::path& path, const std::string& shown) {
    for (const char* folder : {"/proc", "/sys", "/dev"})
        if (startsWithFolder(path, folder))
            throw std::runtime_error("Refused path \"" + shown + "\": it lies in " + folder +
                                     ", a virtual file system of the system!");
}

bool onVirtualFileSystem(const fs::path& existing) {
    struct statfs fsInfo {};
    return !existing.empty() && ::statfs(existing.c_str(), &fsInfo) == 0 &&
           (fsInfo.f_type == PROC_SUPER_MAGIC || fsInfo.f_type == SYSFS_MAGIC);
}

[[noreturn]] void refuseVirtual(const std::string& shown) {
    throw std::runtime_error("Refused path \"" + shown + "\": it lies in a virtual file system of the system!");
}

// A name beside target for a temporary file or link of this process. The name is bounded, so a target name at
// the length limit still gets one.
fs::path temporaryNameBeside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    return target.parent_path() / restoreTemporaryName(target.filename().string(), ::getpid(), counter.fetch_add(1));
}

// A fresh file beside target that no one else uses, mode 0600.
UniqueFd createTemporaryBeside(const fs::path& target, std::string* tempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = temporaryNameBeside(target);
        UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
        if (fd) {
            *tempPath = candidate.string();
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

[[noreturn]] void noTemporaryBeside(const fs::path& target, int why) {
    // Writing the target itself would leave it cut short by a kill or a full disk, the old content gone.
    throw std::runtime_error("Cannot open file for write! No temporary file can be made in " +
                             target.parent_path().string() + " (" + std::strerror(why) +
                             "), so the file was left as it is");
}

struct timespec modificationTime(std::int64_t ns) {
    std::int64_t seconds = ns / 1000000000;
    std::int64_t rest = ns % 1000000000;
    if (rest < 0) {
        rest += 1000000000;
        --seconds;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

// The stored mode (never set-user-id or set-group-id: a restore must not hand out privileges) and modification
// time of a file. Best effort: a file of another owner keeps what it has.
void applyAttrs(int fd, const FileAttrs& attrs) {
    (void)::fchmod(fd, attrs.mode & 01777);
    const struct timespec times[2] = {{0, UTIME_OMIT}, modificationTime(attrs.modTimeNs)};
    (void)::futimens(fd, times);
}

void applyLinkTime(const fs::path& link, const FileAttrs& attrs) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, modificationTime(attrs.modTimeNs)};
    (void)::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The text of the link at path, or nothing when it is not a link.
std::optional<std::string> linkText(const fs::path& path) {
    std::error_code ec;
    const fs::path text = fs::read_symlink(path, ec);
    if (ec)
        return std::nullopt;
    return text.string();
}

// Whether the process that made a temporary file is gone. One we may not signal is alive.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string sizeText(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

void refuseVirtualFileSystem(const fs::path& path, const std::string& shown) {
    refuseSystemFolders(path, shown);
    struct stat st {};
    if (onVirtualFileSystem(nearestExisting(path, st)))
        refuseVirtual(shown);
}

void VirtualFileSystemCheck::refuse(const fs::path& path, const std::string& shown) {
    refuseSystemFolders(path, shown);
    const fs::path folder = path.parent_path();
    if (m_folder.empty() || folder.native() != m_folder.native()) {
        m_folder.clear();
        struct stat st {};
        if (onVirtualFileSystem(nearestExisting(folder, st)))
            refuseVirtual(shown);
        m_folder = folder;
        m_device = st.st_dev;
    }
    struct stat own {};
    if (::stat(path.c_str(), &own) == 0 && own.st_dev != m_device && onVirtualFileSystem(path))
        refuseVirtual(shown);
}

fs::path RealFolders::resolve(const fs::path& folder) {
    if (!m_folder.empty() && folder.native() == m_folder.native())
        return m_real;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(folder, ec);
    if (ec)
        return folder;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        m_folder = folder;
        m_real = real;
    } else {
        m_folder.clear();
    }
    return real;
}

TargetChecks::TargetChecks(ArchiveReader& archive) {
    const char* name = archive.connection() ? sqlite3_db_filename(archive.connection(), "main") : nullptr;
    struct stat st {};
    if (name != nullptr && *name != '\0' && ::stat(name, &st) == 0) {
        haveArchive = true;
        archiveDevice = st.st_dev;
        archiveInode = st.st_ino;
    }
}

// Replacing the archive that is being read would destroy the only copy of everything else.
void TargetChecks::refuseArchive(const struct stat& st) const {
    if (haveArchive && st.st_dev == archiveDevice && st.st_ino == archiveInode)
        throw std::runtime_error("Refused to overwrite the archive being restored!");
}

void removeStaleTemporaries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<pid_t> owner = restoreTemporaryOwner(entry->d_name);
        if (!owner || *owner == self || !processGone(*owner))
            continue;
        // Only our own files: one of another user is theirs to remove, whatever its name.
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == user)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

void TargetChecks::removeStaleTemporariesOnce(const fs::path& folder) {
    if (sweptFolders.insert(folder.string()).second)
        removeStaleTemporaries(folder);
}

bool createFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    struct stat st {};
    for (fs::path p = folder; !p.empty() && ::stat(p.c_str(), &st) != 0; p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileRestore::FileRestore(ArchiveReader& archive, const x::archive_fileinfo& record, const std::string& target,
                         const RestoreOptions& options, TargetChecks* checks)
    : m_record(record)
    , m_options(options)
    , m_real(target) {
    std::optional<TargetChecks> own;
    if (checks == nullptr)
        checks = &own.emplace(archive);
    m_attrs = archive.fileAttrs(record.id);
    m_link = m_attrs && m_attrs->linkTarget;
    // Write through a link to the file it names, as writing into the link would; a stored link replaces the link.
    struct stat existing {};
    if (!m_link && ::lstat(m_real.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(m_real, ec);
        if (!ec)
            m_real = resolved;
    }
    refuseSystemFolders(m_real, target);
    checks->virtualFs.refuse(checks->folders.resolve(m_real.parent_path()) / m_real.filename(), target);

    const bool exists = (m_link ? ::lstat(m_real.c_str(), &existing) : ::stat(m_real.c_str(), &existing)) == 0;
    if (exists)
        checks->refuseArchive(existing);
    checks->removeStaleTemporariesOnce(m_real.parent_path());
    if (m_link) {
        // The content is that of the file the link pointed to; only the link is put back.
        m_replacing = exists && !S_ISDIR(existing.st_mode);
        m_same = exists && S_ISLNK(existing.st_mode) && linkText(m_real) == m_attrs->linkTarget;
        m_owner = existing.st_uid;
        m_group = existing.st_gid;
        return;
    }
    m_replacing = exists && S_ISREG(existing.st_mode);
    m_fd = createTemporaryBeside(m_real, &m_temp);
    if (!m_fd)
        noTemporaryBeside(m_real, errno);
    if (m_replacing) {
        (void)::fchmod(m_fd.get(), existing.st_mode & 07777);
        if (::geteuid() == 0)
            (void)::fchown(m_fd.get(), existing.st_uid, existing.st_gid);
    }
    if (m_replacing && existing.st_size == m_record.size) {
        m_compareFd.reset(::open(m_real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        m_same = m_compareFd.valid();
    }
}

FileRestore::~FileRestore() {
    if (!m_finished)
        abandon();
}

void FileRestore::abandon() {
    m_fd.reset();
    m_compareFd.reset();
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
}

void FileRestore::write(const std::uint8_t* data, std::size_t size) {
    if (static_cast<std::uint64_t>(m_written) + size > static_cast<std::uint64_t>(m_record.size))
        throw std::runtime_error("Damaged file: its stored content is longer than its recorded size of " +
                                 sizeText(m_record.size) + "!");
    if (m_link) {
        m_written += static_cast<std::int64_t>(size);
        return;
    }
    if (m_same) {
        std::vector<std::uint8_t> current(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(m_compareFd.get(), current.data() + got, size - got, m_written + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        m_same = got == size && std::memcmp(current.data(), data, size) == 0;
    }
    if (!writeAll(m_fd.get(), data, size))
        throw std::runtime_error("Write failed!");
    m_written += static_cast<std::int64_t>(size);
}

FileRestore::Outcome FileRestore::finish() {
    if (m_written != m_record.size)
        throw std::runtime_error("Damaged file: its stored content holds " + sizeText(m_written) +
                                 ", its recorded size is " + sizeText(m_record.size) + "!");
    if (m_replacing && m_same) {
        if (m_link)
            applyLinkTime(m_real, *m_attrs);
        else if (m_attrs)
            applyAttrs(m_compareFd.get(), *m_attrs);
        abandon();
        m_finished = true;
        return Outcome::Unchanged;
    }
    if (m_link) {
        createLinkBeside();
    } else {
        m_compareFd.reset();
        // Last, after every write, which would set the time again.
        if (m_attrs)
            applyAttrs(m_fd.get(), *m_attrs);
        if (!m_fd.close())
            throw std::runtime_error("Write failed!");
    }

    fs::path trashedAs;
    if (m_replacing && m_options.trashReplaced) {
        std::string why;
        if (!moveToTrash(m_real, &why, &trashedAs))
            throw std::runtime_error("The current file could not be moved to the trash, so it was kept (" + why + ")!");
        m_trashed = true;
    }
    if (::rename(m_temp.c_str(), m_real.c_str()) != 0) {
        if (m_trashed)
            m_trashed = !takeBackFromTrash(trashedAs, m_real);
        throw std::runtime_error("Cannot open file for write!");
    }
    m_temp.clear();
    m_finished = true;
    return m_replacing ? Outcome::Replaced : Outcome::Created;
}

void FileRestore::createLinkBeside() {
    for (int attempt = 0;; ++attempt) {
        const fs::path candidate = temporaryNameBeside(m_real);
        if (::symlink(m_attrs->linkTarget->c_str(), candidate.c_str()) == 0) {
            m_temp = candidate.string();
            break;
        }
        if (errno != EEXIST || attempt == 100)
            noTemporaryBeside(m_real, errno);
    }
    applyLinkTime(m_temp, *m_attrs);
    // Root puts a link back for the owner of the one it replaces.
    if (m_replacing && ::geteuid() == 0)
        (void)::lchown(m_temp.c_str(), m_owner, m_group);
}

} // namespace sb
