// What a restore would do, found out without changing anything: for each file and key whether it would be
// created, replaced (the content differs) or kept (the same content is already there), which targets lie
// outside the user's home, and how many bytes it would write to each file system against the space free there.
//
// Comparing a file costs one stat when the sizes differ; only a file of the stored size is read, streamed
// against the decoded boxes one chunk at a time and given up at the first difference, so no copy is made and
// at most one decoded chunk is in memory.
#pragma once

#include "archive/archive_reader.h"
#include "archive/archive_records.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace sb {

enum class RestoreState { Create, Replace, Keep };

// The words a state is told with, so the preview, the run and the browser's column say the same.
struct RestoreStateWords {
    const char* column;  // the browser's column: "Create"
    const char* would;   // a preview line: "Would create"
    const char* done;    // a run's line: "created"
    const char* because; // why, after the path: "" / " (content differs)" / " (same content)"
};
const RestoreStateWords& restoreStateWords(RestoreState state);

// A file's state at target (links followed, as the restore writes through them). Nothing there: Create. A file
// of the stored size whose content equals the stored one: Keep. Anything else (another size, other content,
// something that is not a regular file, a file that cannot be read): Replace. Throws a reader text when the
// stored content cannot be read. A stop request ends a long comparison at the next chunk; the result is then
// Replace and means nothing.
RestoreState fileRestoreState(ArchiveReader& archive, const x::archive_fileinfo& record,
                              const std::filesystem::path& target, std::stop_token stop = {});
// The same with target looked at already by the caller: seen is its stat, null when stat failed with error.
RestoreState fileRestoreState(ArchiveReader& archive, const x::archive_fileinfo& record,
                              const std::filesystem::path& target, const struct stat* seen, int error,
                              std::stop_token stop = {});

// A key's state: Create when it does not exist; Keep when every stored value is there with the same type and
// data (values the archive does not hold do not matter, the restore leaves them alone); Replace otherwise.
RestoreState regRestoreState(ArchiveReader& archive, const x::archive_reginfo& record);

// The folders that count as the user's home: $HOME and the user folders stored paths start from
// (%USERPROFILE%, %APPDATA%, %LOCALAPPDATA%), which may lie elsewhere.
std::vector<std::filesystem::path> homeFolders();
// True when target (absolute) is none of homeFolders() and lies below none of them, compared by path element
// after removing "." and "..".
bool outsideHome(const std::filesystem::path& target, const std::vector<std::filesystem::path>& homes);

// The bytes a restore writes, per file system, against the space free there for an unprivileged writer.
class SpaceNeeds {
public:
    struct Need {
        std::filesystem::path folder; // the first existing folder seen on that file system
        std::uint64_t needed = 0;
        std::uint64_t available = 0;
    };

    // Counts bytes written at target, on the file system of its nearest existing folder.
    void add(const std::filesystem::path& target, std::uint64_t bytes);
    std::uint64_t total() const { return m_total; }
    // Every file system written to, in the order first seen.
    std::vector<Need> needs() const;
    // True when every file system has room for what goes there.
    bool fits() const;

private:
    std::map<dev_t, Need> m_needs;
    std::vector<dev_t> m_order;
    std::filesystem::path m_lastFolder;
    dev_t m_lastDevice = 0;
    std::uint64_t m_total = 0;
};

// A size for a sentence: "1 byte", "1,000 bytes", "3.2 MiB (3,355,443 bytes)".
std::string bytesText(std::uint64_t bytes);

} // namespace sb
