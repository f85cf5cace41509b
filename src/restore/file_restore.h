// Putting one stored file back at its target, chunk by chunk as its boxes are decoded.
//
// - The content goes to a temporary file beside the target and is renamed over it only when all of it was
//   written and its length is the size the archive's row records: a damaged or truncated archive, a full disk or
//   a stop leaves the target as it was.
// - A file gets the mode and modification time the archive stores for it (file_attrs.h), never set-user-id or
//   set-group-id; a stored symbolic link comes back as the same link. From an archive without them, a file
//   restore creates gets mode 0600 (folders it creates get 0700, see createFolders), a file it replaces keeps
//   its permission bits, and the time is that of the restore. A replaced file keeps its owner when root restores.
// - A target whose current content equals the stored content is left untouched. One with other content goes to
//   the user's trash first when options.trashReplaced is set; if it cannot, the file fails and the target stays.
// - A target is never written in place: where no temporary file can be made beside it (a folder the user may
//   not add to, a file system without free inodes), the file fails with the reason and the target stays.
// - A database (its content starts with SQLite's header) is never put in place beside a -wal, -shm or -journal
//   file: SQLite would replay that leftover of another content into it on the next open. They go where a
//   replaced file goes (the trash, or nowhere without options.trashReplaced) just before the database is put in
//   place; when one cannot, the file fails and the target stays.
// - The first time a run writes into a folder it removes the temporary files of killed restores there.
// - Every change is made relative to the target's folder, opened once for all the consecutive files of a run that
//   go into it. Below a target root every folder is opened and created beneath the root (openat2 with
//   RESOLVE_BENEATH), so no link leads a write outside it, and a link at a target is replaced instead of followed.
//   Elsewhere a link, on the way or at the target, is followed only when we or root own it.
// - Targets in the system's virtual file systems (/proc, /sys, /dev), also through links, and the archive being
//   read are refused.
#pragma once

#include "archive/archive_reader.h"
#include "archive/archive_records.h"
#include "common/fd_io.h"
#include "restore/restore_options.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace sb {

// Throws a refusal naming shown when path lies in /proc, /sys or /dev (compared by path element) or on a
// proc or sysfs file system.
void refuseVirtualFileSystem(const std::filesystem::path& path, const std::string& shown);

// The virtual-file-system check of many targets in a row, as refuseVirtualFileSystem makes it, with the verdict of
// the last folder remembered: consecutive targets mostly share a folder. Only a folder found outside is
// remembered, and a target that is a mount of its own (another device than its folder) is looked at itself.
class VirtualFileSystemCheck {
public:
    void refuse(const std::string& path, const std::string& shown);
    // The same with the target looked at already by the caller: own is its stat (links followed), null when
    // nothing is there.
    void refuse(const std::string& path, const std::string& shown, const struct stat* own);

private:
    std::string m_folder; // the last folder found outside the virtual file systems
    dev_t m_device = 0;   // the device of it, or of its nearest existing folder above
};

// The folder with its links resolved (those of a tail that does not exist yet left as they are), the last
// existing one remembered. A link that neither we nor root own is refused: in a folder other users may add to,
// it would send the write wherever its owner chose.
class RealFolders {
public:
    // Throws a refusal naming shown when a link on the way belongs to another user.
    std::filesystem::path resolve(const std::string& folder, const std::string& shown);

private:
    std::string m_folder;
    std::filesystem::path m_real;
};

// What a run of file restores learns once: the identity of the archive being read and the checks of the last
// folder.
struct TargetChecks {
    explicit TargetChecks(ArchiveReader& archive);
    // Throws when st is the archive's file.
    void refuseArchive(const struct stat& st) const;
    // removeStaleTemporaries the first time a folder is written into; fd is the folder opened.
    void removeStaleTemporariesOnce(const std::string& folder, int fd);
    // The folder the files of a run go into, opened once for the consecutive files in it: key names it, and open
    // opens it when the key is not the last one's.
    std::shared_ptr<const UniqueFd> folder(std::string_view key, const std::function<UniqueFd()>& open);
    // The path of target below the target root, in normal form.
    std::string belowRoot(const std::string& target, const std::string& targetRoot);
    // The target root, opened (and created) once; -1 when it cannot be.
    int rootFolder(const std::string& targetRoot);
    // The target root in normal form, made once.
    const std::filesystem::path& normalRoot(const std::string& targetRoot);
    // Creates folder and every missing folder above it with mode 0700, as createFolders, but without following
    // another user's link, and below a target root without ever leaving it. Returns false when one cannot be
    // made; throws a refusal naming shown for a link that may not be followed.
    bool createFoldersFor(const std::filesystem::path& folder, const RestoreOptions& options, const std::string& shown);

    mode_t umask;
    bool haveArchive = false;
    dev_t archiveDevice = 0;
    ino_t archiveInode = 0;
    VirtualFileSystemCheck virtualFs;
    RealFolders folders;
    std::unordered_set<std::string> sweptFolders;

private:
    std::string m_lastSwept;
    std::string m_folderKey;
    std::shared_ptr<const UniqueFd> m_folder;
    UniqueFd m_root;
    std::string m_rootText;             // the target root as given
    std::filesystem::path m_rootNormal; // and in normal form
};

// Removes from the folder opened as fd the temporary files that killed restores left (common/temp_names.h):
// those of our own whose process is gone.
void removeStaleTemporaries(int folder);

// Creates folder and every missing folder above it with mode 0700. Returns false when one cannot be made.
bool createFolders(const std::filesystem::path& folder);

class FileRestore {
public:
    enum class Outcome { Created, Replaced, Unchanged };

    // Prepares the target; throws the failure text ("Cannot open file for write!", a refusal) when it cannot.
    // A run of many files passes its checks along; without them the file makes its own.
    FileRestore(ArchiveReader& archive, const x::archive_fileinfo& record, const std::string& target,
                const RestoreOptions& options, TargetChecks* checks = nullptr);
    // Leaves the target as it was when finish() was not reached.
    ~FileRestore();
    FileRestore(const FileRestore&) = delete;
    FileRestore& operator=(const FileRestore&) = delete;

    // Appends decoded content. Throws "Write failed!" or a damage text when the content runs past the recorded
    // size.
    void write(const std::uint8_t* data, std::size_t size);
    // Puts the content in place. Throws when its length is not the recorded size, or the current file cannot be
    // moved to the trash, or the target cannot be replaced.
    Outcome finish();
    // True when finish() moved the previous content to the trash.
    bool trashedPrevious() const { return m_trashed; }
    // Where the content goes: the target, or the file a link at the target names.
    const std::filesystem::path& writtenPath() const { return m_real; }
    bool throughLink() const { return m_throughLink; }
    // The stale companions of a database that finish() moved to the trash or removed.
    const std::vector<std::filesystem::path>& movedCompanions() const { return m_companions; }
    // Why the replaced file's owner could not be given to what replaces it; empty when it was, or when nothing
    // was to be kept.
    const std::string& ownerProblem() const { return m_ownerProblem; }

private:
    void abandon();
    // Open the folder the content goes into (m_dir), name the file in it (m_name) and look at what is there
    // (existing, links not followed): false when nothing is.
    bool openInHome(const std::string& target, TargetChecks& checks, struct stat& existing);
    bool openBelowRoot(const std::string& target, TargetChecks& checks, struct stat& existing);
    int dirFd() const { return m_dir ? m_dir->get() : -1; }
    // The stored link, made under a temporary name beside the target.
    void createLinkBeside();
    void moveCompanionsAside();
    // Names the unnamed new file at the target and returns true; when a file came there since the target was
    // looked at, gives it a temporary name to be renamed over that file instead and returns false.
    bool nameNew();
    // Takes the result of giving the temporary the replaced file's owner.
    void keepOwner(int result);

    x::archive_fileinfo m_record;
    RestoreOptions m_options;
    std::filesystem::path m_real;          // the target, links resolved (below a target root: as given)
    std::shared_ptr<const UniqueFd> m_dir; // the folder that holds the target, where every change is made
    std::string m_name;                    // the target's name in it
    bool m_throughLink = false;            // the target is a link, and the file it names is written
    std::string m_temp;                    // the temporary file or link beside the target, by its name in m_dir
    UniqueFd m_fd;                         // where the content goes
    bool m_unnamed = false;                // m_fd is a new file without a name yet (see nameNew)
    bool m_modeSet = false;                // it was made with the stored mode
    UniqueFd m_compareFd;                  // the current file, while its content may still equal the stored one
    std::optional<FileAttrs> m_attrs;      // what the archive stores besides the content
    bool m_link = false;                   // the stored path was a symbolic link, and is put back as one
    uid_t m_owner = 0;                     // of the link a stored link replaces
    gid_t m_group = 0;
    bool m_replacing = false;
    std::int64_t m_written = 0;
    bool m_same = false; // the content (or the link) there now is the stored one
    bool m_trashed = false;
    bool m_finished = false;
    std::string m_head; // the content's first bytes, enough to tell a database
    std::vector<std::filesystem::path> m_companions;
    std::string m_ownerProblem;
};

} // namespace sb
