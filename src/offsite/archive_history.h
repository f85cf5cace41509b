// The history of an output folder: the time-stamped archives in it, put in the order of the time in their names.
// Two programs name archives by time: the scheduled runs by the local time their run started ("2013-1-5_9-3-7.bk",
// or the zero-padded "2013-01-05_09-03-07.bk"), and the backup wizard's automatic names, its prefix before or
// after the time in either of its two formats ("Docs_2013-01-05_09-03-07.bk", "20130105_090307_Docs.bk"). The
// scheduled names are not zero-padded, so their text order is not their time order ("2013-1-10" sorts before
// "2013-1-9"), and the forms mix in one folder; everything here orders by the time read from the name.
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

// Which names are ours besides the scheduled runs' stamps: the wizard's automatic names with this prefix. Without a
// prefix only the scheduled names are.
struct StampNames {
    std::string wizardPrefix;

    // The prefix the backup wizard's settings hold now (whether or not it generates names at the moment, since
    // it made them with that prefix when it did).
    static StampNames configured();
};

// The time in an archive file name ("2013-1-5_9-3-7.bk", or one of the wizard's names with names' prefix), or
// nothing when the name is not one of ours: another extension, another prefix or suffix, a date that does not
// exist (2013-2-30), a field out of range.
std::optional<StampTime> parseArchiveStamp(const std::string& fileName, const StampNames& names = {});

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

// The time-stamped archives of folder (named as names says), oldest first (entries of equal time in name order).
// With readContent the profiles and counts of each archive are read; without it only the name, size and whether
// it is an archive. Throws std::runtime_error when the folder cannot be read.
std::vector<HistoryEntry> listHistory(const std::string& folder, bool readContent = true, const StampNames& names = {});

// Oldest first; entries of equal time in name order.
void sortByTime(std::vector<HistoryEntry>& entries);

// Fills in the profiles and counts of an entry from the archive at path (or marks it as no archive).
void readHistoryContent(HistoryEntry& entry, const std::string& path);

} // namespace sb
