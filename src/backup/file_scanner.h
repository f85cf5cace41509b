// Expansion of what a backup covers into concrete lists: the folder walk with its skip names, the registry key
// expansion, the expansion of a profile or of the custom items, and the size total of a file list.
//
// The folder walk lists every regular file below a folder, subfolders first as they are met (a subfolder's files
// come before the remaining entries of its parent). Folders whose name starts with "." are never entered; hidden
// files are included. Symbolic links are followed like the objects they point to, but every folder is entered at
// most once per walk, so a link cycle ends the walk instead of repeating it. Entries that are neither folders nor
// regular files (sockets, pipes, devices, dangling links) are left out: reading a pipe would block the backup and
// the others have no content to store. The kernel's virtual file systems (/proc, /sys, /dev, proc or sysfs mounted
// anywhere) are never walked, neither as a declared path nor through a mount or a link met on the way.
// The temporary files a restore writes beside its targets (common/temp_names.h) are never listed: one that a
// killed restore left holds part of a file.
#pragma once

#include "archive/reg_entry.h"
#include "backup/items.h"
#include "common/fd_io.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sb {

struct CustomItems;

// Why a declared path is left out.
inline constexpr const char* kVirtualPathReason =
    "it lies in a virtual file system of the system (/proc, /sys or /dev)";
inline constexpr const char* kNulPathReason = "a path cannot hold a NUL character";

// Test of a cancel request, asked between items; an empty function never cancels.
using StopTest = std::function<bool()>;

class FileScanner {
public:
    // Appends the files below folder (recursively) to items. Folders that cannot be listed contribute nothing.
    // The pattern "*.*" (or "*") takes every name; any other pattern is matched like a shell wildcard.
    void scanFolder(std::int64_t appId, const std::string& folder, const std::string& pattern = "*.*");
    // Appends one item for path, without the skip-name test.
    void addFile(std::int64_t appId, const std::string& path);

    // Whether a file name found in a walk is left out: it equals one of skip_names, ignoring case.
    bool isSkipped(const std::string& name) const;
    // Whether a path is left out by one of excludes (see PathExclude): a folder that is is not walked.
    bool isExcluded(const std::string& path) const;

    FileList items;
    std::vector<std::string> skip_names;
    // The parts of the declared folders left out, their folders already expanded; walks and expandPath honour
    // them.
    std::vector<PathExclude> excludes;
    // Told of every declared path (a profile's, a custom item's) that is left out, and why: it lies in a virtual
    // file system of the system, or it holds a NUL character (no file has such a name; the system would take
    // the text before it for the path).
    std::function<void(const std::string& path, const std::string& reason)> refused;
    // When set, each file found goes to it instead of into items: a caller that only counts holds no list.
    std::function<void(std::int64_t appId, const std::string& path)> found;
    // Asked before each entry of a folder walk; true ends the walk, leaving the files found so far.
    StopTest stop;
};

// Appends one RegItem for entry's own key and then one for every key below it, in pre-order (each subkey followed
// by its own subtree). A key that cannot be opened is skipped silently with everything below it, though a subkey
// that cannot be opened is still listed itself.
void expandRegKey(std::int64_t appId, const RegKeyRef& entry, std::vector<RegItem>& out);

// Adds one file or folder: a folder is walked, a usable file is added (an excluded one neither), a path in a virtual
// file system of the system or one holding a NUL character is reported to scanner.refused, anything else is skipped
// silently. A file comes with its NAME-wal and NAME-journal files when they exist (SQLite's, should the file be a
// database). The path is used as given (no environment expansion).
void expandPath(FileScanner& scanner, std::int64_t appId, const std::string& path);

// The profile's excludes with the environment references of their folders expanded.
std::vector<PathExclude> expandedExcludes(const Profile& profile);

// Expands a profile: each path with its environment references expanded, less what the profile excludes, then
// each registry entry. The stop test is asked before each path and before each registry entry.
void expandProfile(const Profile& profile, std::int64_t appId, FileScanner& scanner, std::vector<RegItem>& regs,
                   const StopTest& stop = {});

// Expands the custom items: first every registry entry, then every path as written.
void expandCustomItems(const CustomItems& custom, std::int64_t appId, FileScanner& scanner, std::vector<RegItem>& regs);

// What one stat of a listed file found. A run stats each file once for the checks before storing (is it the
// archive itself, the size total, would an update store it) and reads the file's own state again as it stores it.
struct FileFacts {
    bool ok = false; // false: the file could not be stat'ed (vanished, no permission)
    bool regular = false;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t modSeconds = 0;
};
FileFacts statFile(const std::string& path);
// statFile for many paths in a row, most of them in the folder of the one before: each is looked up from its
// folder, which stays open while the paths stay in it, instead of walking the whole path every time.
class FolderStat {
public:
    FileFacts operator()(const std::string& path);

private:
    std::string m_folder;
    UniqueFd m_fd;
};
// statFile of every item, in order.
std::vector<FileFacts> statItems(const FileList& items);
// statFile of every item, each handed to each(index, facts) as it is read, by two threads at once when there are
// many; ends early once stop says so.
void statItems(const FileList& items, const std::function<void(std::size_t, const FileFacts&)>& each,
               const StopTest& stop = {});

// The line reported when a file's size cannot be read: the path in double quotes, with every double quote or
// ampersand inside it doubled by a leading ampersand.
std::string fileSizeFailureLine(const std::string& path);

// The sum of the items' sizes, where facts[i] is what statFile found for items[i]. Stops early when stop says so;
// each size that could not be read counts as 0 and its path is reported through reportError.
std::int64_t totalSize(const FileList& items, const std::vector<FileFacts>& facts, const StopTest& stop,
                       const std::function<void(const std::string&)>& reportError);

} // namespace sb
