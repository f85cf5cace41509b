// One file put back from its boxes: temporary file, comparison with the current content, trash and rename.
#include "restore/file_restore.h"

#include "archive/file_content.h"
#include "common/fd_io.h"
#include "common/path_text.h"
#include "common/temp_names.h"
#include "restore/trash.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace sb {

namespace {

// The first bytes of every SQLite database.
constexpr std::string_view kDatabaseHead("SQLite format 3\0", 16);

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

void refuseSystemFolders(const std::string& text, const std::string& shown) {
    // Only a path with one of their names in it can lie in one: most are done with at a glance.
    if (text.find("proc") == std::string::npos && text.find("sys") == std::string::npos &&
        text.find("dev") == std::string::npos)
        return;
    const fs::path path(text);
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

// A name for a temporary file or link of this process beside the file called name. The name is bounded, so a
// target name at the length limit still gets one.
std::string temporaryNameBeside(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return restoreTemporaryName(name, ::getpid(), counter.fetch_add(1));
}

// A fresh file beside name in folder that no one else uses, mode 0600.
UniqueFd createTemporaryBeside(int folder, const std::string& name, std::string* tempName) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryNameBeside(name);
        UniqueFd fd(
            ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (fd) {
            *tempName = candidate;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

// A new file in folder without a name yet (O_TMPFILE) and with mode (less the umask), to be named by nameUnnamed
// once it is complete; no one can open it before. Invalid where the file system has no such files or the name
// could not be given later (no /proc to reach it by).
UniqueFd createUnnamedIn(int folder, mode_t mode) {
    static const bool canName = ::access("/proc/self/fd", X_OK) == 0;
    if (!canName)
        return {};
    return UniqueFd(::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode));
}

// Gives the unnamed file open as fd the name name in folder. Fails with EEXIST when the name is taken.
bool nameUnnamed(int fd, int folder, const std::string& name) {
    // The opener of a file may name it by its descriptor since Linux 6.10, without a walk through /proc; an
    // older kernel refuses that to anyone but root.
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != EPERM && errno != ENOENT)
            return false;
        byDescriptor.store(false, std::memory_order_relaxed);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The file-creation mask of the process, without changing it (which would race with other threads creating
// files); the strictest one when it cannot be read.
mode_t currentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return 0777;
    char line[128];
    unsigned mask = 0777;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "Umask: %o", &mask) == 1)
            break;
    std::fclose(status);
    return static_cast<mode_t>(mask & 0777);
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
void applyAttrs(int fd, const FileAttrs& attrs, bool modeSet = false) {
    if (!modeSet)
        (void)::fchmod(fd, attrs.mode & 01777);
    const struct timespec times[2] = {{0, UTIME_OMIT}, modificationTime(attrs.modTimeNs)};
    (void)::futimens(fd, times);
}

void applyLinkTime(int folder, const std::string& link, const FileAttrs& attrs) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, modificationTime(attrs.modTimeNs)};
    (void)::utimensat(folder, link.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The text of the link called name in folder, or nothing when it is not a link.
std::optional<std::string> linkText(int folder, const std::string& name) {
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<std::size_t>(n) == text.size())
        return std::nullopt;
    return std::string(text.data(), static_cast<std::size_t>(n));
}

UniqueFd openat2Folder(int root, const fs::path& relative, std::uint64_t resolve) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = resolve;
    return UniqueFd(static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how)));
}

// The folder at relative below root, never leaving root on the way: a link met is followed only as far as it
// stays below root. Without openat2 in the kernel, no link is followed at all.
UniqueFd openBeneath(int root, const fs::path& relative) {
    UniqueFd fd =
        openat2Folder(root, relative.empty() ? fs::path(".") : relative, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd || errno != ENOSYS)
        return fd;
    fd.reset(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const fs::path& element : relative) {
        if (!fd)
            break;
        fd.reset(::openat(fd.get(), element.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return fd;
}

// The folder at a path whose links were resolved: any link on it now is one that appeared since, and the open
// fails instead of following it.
UniqueFd openResolvedFolder(const fs::path& folder) {
    UniqueFd fd = openat2Folder(AT_FDCWD, folder, RESOLVE_NO_SYMLINKS);
    if (fd || errno != ENOSYS)
        return fd;
    return UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Whether a link may be followed for a write: only one of ours or root's. Another user's link in a folder they
// may add to would send the write wherever they chose (the kernel's protected_symlinks rule, for every folder).
bool trustedLink(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

[[noreturn]] void refuseForeignLink(const std::string& shown, const fs::path& link) {
    throw std::runtime_error("Refused path \"" + shown + "\": the link " + link.string() +
                             " on the way belongs to another user!");
}

// path with every link on it resolved, each checked with trustedLink. A tail that does not exist yet stays as
// it is.
fs::path resolveTrustedLinks(const fs::path& path, const std::string& shown, int depth = 0) {
    fs::path real = "/";
    for (auto it = path.begin(); it != path.end(); ++it) {
        const fs::path& element = *it;
        if (element.empty() || element == "/" || element == ".")
            continue;
        if (element == "..") {
            real = real.parent_path();
            continue;
        }
        const fs::path next = real / element;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            real = next;
            for (++it; it != path.end(); ++it)
                real /= *it;
            return real.lexically_normal();
        }
        if (!S_ISLNK(st.st_mode)) {
            real = next;
            continue;
        }
        if (!trustedLink(st))
            refuseForeignLink(shown, next);
        std::error_code ec;
        const fs::path text = fs::read_symlink(next, ec);
        if (ec || depth >= 40)
            throw std::runtime_error("Refused path \"" + shown + "\": the link " + next.string() +
                                     " cannot be followed!");
        real = resolveTrustedLinks(text.is_absolute() ? text : real / text, shown, depth + 1);
    }
    return real;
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
    refuseSystemFolders(path.native(), shown);
    struct stat st {};
    if (onVirtualFileSystem(nearestExisting(path, st)))
        refuseVirtual(shown);
}

void VirtualFileSystemCheck::refuse(const std::string& path, const std::string& shown, const struct stat* own) {
    refuseSystemFolders(path, shown);
    const std::string_view folder = folderText(path);
    if (m_folder.empty() || folder != m_folder) {
        m_folder.clear();
        struct stat st {};
        if (onVirtualFileSystem(nearestExisting(fs::path(folder), st)))
            refuseVirtual(shown);
        m_folder = folder;
        m_device = st.st_dev;
    }
    if (own != nullptr && own->st_dev != m_device && onVirtualFileSystem(path))
        refuseVirtual(shown);
}

void VirtualFileSystemCheck::refuse(const std::string& path, const std::string& shown) {
    struct stat own {};
    const bool present = ::stat(path.c_str(), &own) == 0;
    refuse(path, shown, present ? &own : nullptr);
}

fs::path RealFolders::resolve(const std::string& folder, const std::string& shown) {
    if (!m_folder.empty() && folder == m_folder)
        return m_real;
    fs::path real = resolveTrustedLinks(folder, shown);
    struct stat st {};
    if (::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        m_folder = folder;
        m_real = real;
    } else {
        m_folder.clear();
    }
    return real;
}

TargetChecks::TargetChecks(ArchiveReader& archive)
    : umask(currentUmask()) {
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

void removeStaleTemporaries(int folder) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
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

void TargetChecks::removeStaleTemporariesOnce(const std::string& folder, int fd) {
    if (folder == m_lastSwept)
        return;
    m_lastSwept = folder;
    if (sweptFolders.insert(folder).second)
        removeStaleTemporaries(fd);
}

std::shared_ptr<const UniqueFd> TargetChecks::folder(std::string_view key, const std::function<UniqueFd()>& open) {
    if (!m_folder || m_folder->valid() == false || key != m_folderKey) {
        m_folder = std::make_shared<const UniqueFd>(open());
        m_folderKey = key;
    }
    return m_folder;
}

int TargetChecks::rootFolder(const std::string& targetRoot) {
    if (!m_root && createFolders(targetRoot))
        m_root.reset(::open(targetRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return m_root.get();
}

std::string TargetChecks::belowRoot(const std::string& target, const std::string& targetRoot) {
    const std::string root = withoutTrailingSlash(normalRoot(targetRoot).native());
    std::string normal = normalPathText(target);
    if (normal.size() > root.size() && atOrBelowText(normal, root))
        return normal.substr(root == "/" ? 1 : root.size() + 1);
    return fs::path(normal).lexically_relative(normalRoot(targetRoot)).string();
}

const fs::path& TargetChecks::normalRoot(const std::string& targetRoot) {
    if (m_rootNormal.empty() || targetRoot != m_rootText) {
        m_rootNormal = fs::path(targetRoot).lexically_normal();
        m_rootText = targetRoot;
    }
    return m_rootNormal;
}

bool TargetChecks::createFoldersFor(const fs::path& folder, const RestoreOptions& options, const std::string& shown) {
    if (options.targetRoot.empty())
        return createFolders(folders.resolve(folder, shown));
    const int root = rootFolder(options.targetRoot);
    if (root < 0)
        return false;
    const fs::path relative = folder.lexically_normal().lexically_relative(normalRoot(options.targetRoot));
    fs::path sofar;
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const fs::path& element : relative) {
        if (element.empty() || element == ".")
            continue;
        sofar /= element;
        UniqueFd next = openBeneath(root, sofar);
        if (!next && errno == ENOENT) {
            // Made in the folder opened beneath the root; a link at the name makes this fail, never followed.
            if (::mkdirat(current.get(), element.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
            next = openBeneath(root, sofar);
        }
        if (!next)
            return false;
        current = std::move(next);
    }
    return true;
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
    refuseSystemFolders(target, target);
    struct stat existing {};
    const bool exists =
        options.targetRoot.empty() ? openInHome(target, *checks, existing) : openBelowRoot(target, *checks, existing);
    // What is there now serves the virtual-file-system check too, but for a link, which that check follows.
    if (exists && S_ISLNK(existing.st_mode))
        checks->virtualFs.refuse(m_real.native(), target);
    else
        checks->virtualFs.refuse(m_real.native(), target, exists ? &existing : nullptr);
    if (exists)
        checks->refuseArchive(existing);
    checks->removeStaleTemporariesOnce(std::string(folderText(m_real.native())), dirFd());
    if (m_link) {
        // The content is that of the file the link pointed to; only the link is put back.
        m_replacing = exists && !S_ISDIR(existing.st_mode);
        m_same = exists && S_ISLNK(existing.st_mode) && linkText(dirFd(), m_name) == m_attrs->linkTarget;
        m_owner = existing.st_uid;
        m_group = existing.st_gid;
        return;
    }
    // A link still there (below a target root, where none is followed) is replaced like a file.
    m_replacing = exists && (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode));
    // A new file is written without a name and named when it is complete: that costs less than a temporary name
    // renamed over the target, and a kill leaves nothing behind. Unnamed, it may have its stored mode from the
    // start. A replaced file takes the temporary name.
    if (!exists) {
        const mode_t mode = m_attrs ? static_cast<mode_t>(m_attrs->mode & 0777) : 0600;
        m_fd = createUnnamedIn(dirFd(), mode);
        m_modeSet = m_attrs && (m_attrs->mode & 01777) == (mode & ~checks->umask);
    }
    m_unnamed = m_fd.valid();
    if (!m_unnamed) {
        m_modeSet = false;
        m_fd = createTemporaryBeside(dirFd(), m_name, &m_temp);
    }
    if (!m_fd)
        noTemporaryBeside(m_real, errno);
    if (m_replacing && S_ISREG(existing.st_mode)) {
        (void)::fchmod(m_fd.get(), existing.st_mode & 07777);
        if (::geteuid() == 0)
            keepOwner(::fchown(m_fd.get(), existing.st_uid, existing.st_gid));
        if (existing.st_size == m_record.size) {
            m_compareFd.reset(
                ::openat(dirFd(), m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            m_same = m_compareFd.valid();
        }
    }
}

bool FileRestore::openInHome(const std::string& target, TargetChecks& checks, struct stat& existing) {
    const std::string_view given = m_real.native();
    const fs::path folder = checks.folders.resolve(std::string(folderText(given)), target);
    m_name = nameText(given);
    m_real = folder / m_name;
    m_dir = checks.folder(folder.native(), [&] { return openResolvedFolder(folder); });
    if (!m_dir->valid())
        throw std::runtime_error("Cannot open file for write!");
    bool exists = ::fstatat(dirFd(), m_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // Write through a link to the file it names, as writing into the link would, when the link is ours or root's;
    // a stored link replaces the link.
    if (!m_link && exists && S_ISLNK(existing.st_mode)) {
        if (!trustedLink(existing))
            refuseForeignLink(target, m_real);
        m_real = resolveTrustedLinks(m_real, target);
        m_throughLink = true;
        m_dir = std::make_shared<const UniqueFd>(openResolvedFolder(m_real.parent_path()));
        m_name = m_real.filename().string();
        if (!m_dir->valid())
            throw std::runtime_error("Cannot open file for write!");
        exists = ::fstatat(dirFd(), m_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return exists;
}

bool FileRestore::openBelowRoot(const std::string& target, TargetChecks& checks, struct stat& existing) {
    const int root = checks.rootFolder(m_options.targetRoot);
    const std::string relative = checks.belowRoot(m_real.native(), m_options.targetRoot);
    const std::string_view folder = folderText(relative);
    m_name = nameText(relative);
    if (root >= 0)
        m_dir = checks.folder(folder, [&] { return openBeneath(root, fs::path(folder)); });
    if (!m_dir || !m_dir->valid()) {
        if (errno == EXDEV || errno == ELOOP)
            throw std::runtime_error("Refused path \"" + target + "\": a link on the way leads outside " +
                                     m_options.targetRoot + "!");
        throw std::runtime_error("Cannot open file for write!");
    }
    return ::fstatat(dirFd(), m_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
}

FileRestore::~FileRestore() {
    if (!m_finished)
        abandon();
}

void FileRestore::abandon() {
    m_fd.reset();
    m_compareFd.reset();
    if (!m_temp.empty())
        ::unlinkat(dirFd(), m_temp.c_str(), 0);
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
    if (m_head.size() < kDatabaseHead.size())
        m_head.append(reinterpret_cast<const char*>(data), std::min(size, kDatabaseHead.size() - m_head.size()));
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
            applyLinkTime(dirFd(), m_name, *m_attrs);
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
            applyAttrs(m_fd.get(), *m_attrs, m_modeSet);
        if (!m_unnamed && !m_fd.close())
            throw std::runtime_error("Write failed!");
    }

    if (!m_link && m_head == kDatabaseHead)
        moveCompanionsAside();
    if (m_unnamed && nameNew())
        return Outcome::Created;
    fs::path trashedAs;
    if (m_replacing && m_options.trashReplaced) {
        std::string why;
        if (!moveToTrash(m_real, &why, &trashedAs, dirFd()))
            throw std::runtime_error("The current file could not be moved to the trash, so it was kept (" + why + ")!");
        m_trashed = true;
    }
    if (::renameat(dirFd(), m_temp.c_str(), dirFd(), m_name.c_str()) != 0) {
        if (m_trashed)
            m_trashed = !takeBackFromTrash(trashedAs, m_real, dirFd());
        throw std::runtime_error("Cannot open file for write!");
    }
    m_temp.clear();
    m_finished = true;
    return m_replacing ? Outcome::Replaced : Outcome::Created;
}

bool FileRestore::nameNew() {
    bool named = nameUnnamed(m_fd.get(), dirFd(), m_name);
    if (!named) {
        if (errno != EEXIST)
            throw std::runtime_error("Cannot open file for write!");
        // A file came at the target since it was looked at: it is replaced, as it would be by a renamed temporary
        // file, so the content takes a temporary name first.
        for (int attempt = 0; m_temp.empty(); ++attempt) {
            const std::string candidate = temporaryNameBeside(m_name);
            if (nameUnnamed(m_fd.get(), dirFd(), candidate))
                m_temp = candidate;
            else if (errno != EEXIST || attempt == 100)
                noTemporaryBeside(m_real, errno);
        }
    }
    if (!m_fd.close()) {
        if (named)
            ::unlinkat(dirFd(), m_name.c_str(), 0);
        throw std::runtime_error("Write failed!");
    }
    m_finished = named;
    return named;
}

void FileRestore::moveCompanionsAside() {
    for (const char* suffix : kDatabaseCompanions) {
        const std::string name = m_name + suffix;
        struct stat st {};
        if (::fstatat(dirFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const fs::path path = m_real.parent_path() / name;
        if (m_options.trashReplaced) {
            std::string why;
            if (!moveToTrash(path, &why, nullptr, dirFd()))
                throw std::runtime_error(
                    "The stale " + path.string() +
                    " beside the database could not be moved to the trash, so the file was kept (" + why + ")!");
        } else if (::unlinkat(dirFd(), name.c_str(), 0) != 0) {
            throw std::runtime_error("The stale " + path.string() +
                                     " beside the database could not be removed, so the file was kept (" +
                                     std::strerror(errno) + ")!");
        }
        m_companions.push_back(path);
    }
}

void FileRestore::createLinkBeside() {
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = temporaryNameBeside(m_name);
        if (::symlinkat(m_attrs->linkTarget->c_str(), dirFd(), candidate.c_str()) == 0) {
            m_temp = candidate;
            break;
        }
        if (errno != EEXIST || attempt == 100)
            noTemporaryBeside(m_real, errno);
    }
    applyLinkTime(dirFd(), m_temp, *m_attrs);
    // Root puts a link back for the owner of the one it replaces.
    if (m_replacing && ::geteuid() == 0)
        keepOwner(::fchownat(dirFd(), m_temp.c_str(), m_owner, m_group, AT_SYMLINK_NOFOLLOW));
}

// Only root gives the new content the replaced file's owner; where even root cannot (an owner this user namespace
// does not map, a file system that keeps no owners), the content is put back all the same, and the run says so.
void FileRestore::keepOwner(int result) {
    if (result != 0)
        m_ownerProblem = std::strerror(errno);
}

} // namespace sb
