// The history of an output folder: the archives the scheduled runs left in it, named by the local time their run
// started ("2013-1-5_9-3-7.bk", the scheduled names, or the zero-padded "2013-01-05_09-03-07.bk"), put in the
// order of that time. The names are not zero-padded, so their text order is not their time order
// ("2013-1-10" sorts before "2013-1-9"); everything here orders by the time read from the name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sb {

// A local time read from an archive's name.
struct StampTime {
    int year = 0;
    int month = 0; // 1-12
    int day = 0;   // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;

    // Seconds on one continuous scale (as if the time were UTC): orders stamps and tells days apart.
    std::int64_t key() const;
    // Days since 1970-01-01 of the date.
    std::int64_t dayNumber() const;
    // "YYYY-MM-DD HH:MM:SS".
    std::string text() const;
    bool operator==(const StampTime&) const = default;
};

// The time in an archive file name ("2013-1-5_9-3-7.bk"), or nothing when the name is not one of ours: another
// extension, a prefix or suffix, a date that does not exist (2013-2-30), a field out of range.
std::optional<StampTime> parseArchiveStamp(const std::string& fileName);

// True when the file at path is a regular file (not a link) that holds an archive: an SQLite database with the
// tables an archive has. Opens it read-only and changes nothing.
bool holdsArchive(const std::string& path);

struct HistoryEntry {
    std::string name; // file name in the folder
    std::string path;
    StampTime time;
    std::uint64_t size = 0;
    bool archive = false; // the content is an archive (see holdsArchive)
    bool hasLog = false;  // <stamp>.log is beside it
    std::vector<std::string> profiles;
    std::int64_t files = 0;
    std::int64_t regs = 0;
    std::string error; // why the content could not be read; empty when it was
};

// The time-stamped archives of folder, oldest first (entries of equal time in name order). With readContent the
// profiles and counts of each archive are read; without it only the name, size and whether it is an archive.
// Throws std::runtime_error when the folder cannot be read.
std::vector<HistoryEntry> listHistory(const std::string& folder, bool readContent = true);

// Oldest first; entries of equal time in name order.
void sortByTime(std::vector<HistoryEntry>& entries);

// Fills in the profiles and counts of an entry from the archive at path (or marks it as no archive).
void readHistoryContent(HistoryEntry& entry, const std::string& path);

} // namespace sb
