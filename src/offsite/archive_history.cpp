/*
 * Reads the time out of archive file names, checks a file's content for an archive's SQLite
 * tables, and builds a folder's history from both. listHistory walks the folder once:
 * parseArchiveStamp filters names and gives each its StampTime, lstat drops anything that is not a
 * regular file, and then readHistoryContent or holdsArchive looks inside. sortByTime orders the
 * result by StampTime::key, with the name as tie-break. Stamps are checked against the real
 * calendar through daysInMonth, and key and dayNumber put them on one day count from 1970-01-01.
 */
#include "offsite/archive_history.h"

#include "archive/sqlite_util.h"
#include "backup/auto_file_name.h"
#include "platform/registry.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

namespace sb {

namespace fs = std::filesystem;

namespace {

// Gregorian rule: 2012 and 2000 are leap years, 1900 is not.
bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1-12, because it indexes days[m - 1] unchecked; stampOf tests the month before
// calling.
int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so the leap day ends a year and January and February belong to the
    // year before. Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

std::int64_t StampTime::dayNumber() const {
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

std::int64_t StampTime::key() const {
    // No time zone is applied, so the key orders and compares stamps but is no real instant.
    // Example: 1970-01-02 00:00:05 gives 1 * 86400 + 5 = 86405.
    return dayNumber() * 86400 + hour * 3600 + minute * 60 + second;
}

std::string StampTime::text() const {
    char buf[64];
    // Zero-pads every field, so a stamp read from 2013-1-5_9-3-7 prints as 2013-01-05 09:03:07.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
}

namespace {

// The fields of a stamp that matched a pattern of six groups (year, month, day, hour, minute, second); nothing for a
// date or time that does not exist.
std::optional<StampTime> stampOf(const boost::smatch& m) {
    StampTime t;
    t.year = std::stoi(m[1].str());
    t.month = std::stoi(m[2].str());
    t.day = std::stoi(m[3].str());
    t.hour = std::stoi(m[4].str());
    t.minute = std::stoi(m[5].str());
    t.second = std::stoi(m[6].str());
    // Rejects dates the calendar lacks, such as 2013-2-30 or 2013-2-29, while 2012-2-29 passes; a
    // second of 60 is accepted. std::stoi cannot overflow here, since each group holds at most
    // four digits.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 60)
        return std::nullopt;
    return t;
}

std::optional<StampTime> matchStamp(const std::string& text, const boost::regex& pattern) {
    boost::smatch m;
    // regex_match needs the whole text to match, so any extra character before or after a stamp
    // rejects the name.
    if (!boost::regex_match(text, m, pattern))
        return std::nullopt;
    return stampOf(m);
}

// The wizard's time texts: YYYY-MM-DD_hh-mm-ss and YYYYMMDD_hhmmss, always zero-padded.
std::optional<StampTime> wizardTime(const std::string& text) {
    static const boost::regex dashed("(\\d{4})-(\\d{2})-(\\d{2})_(\\d{2})-(\\d{2})-(\\d{2})");
    static const boost::regex compact("(\\d{4})(\\d{2})(\\d{2})_(\\d{2})(\\d{2})(\\d{2})");
    // The dashed form is tried first; no text can match both forms, since only the dashed one has
    // dashes.
    if (auto t = matchStamp(text, dashed))
        return t;
    return matchStamp(text, compact);
}

} // namespace

std::optional<StampTime> parseArchiveStamp(const std::string& fileName, const StampNames& names) {
    static const std::string extension = ".bk";
    // The name must be longer than the extension, so ".bk" alone is no archive name.
    if (fileName.size() <= extension.size() || !fileName.ends_with(extension))
        return std::nullopt;
    const std::string stem = fileName.substr(0, fileName.size() - extension.size());
    // Fields of one or two digits, so both the short and the zero-padded scheduled names pass.
    static const boost::regex scheduled("(\\d{4})-(\\d{1,2})-(\\d{1,2})_(\\d{1,2})-(\\d{1,2})-(\\d{1,2})");
    if (auto t = matchStamp(stem, scheduled))
        return t;
    // The prefix is matched as text: whatever characters it holds, they are no pattern.
    const std::string& prefix = names.wizardPrefix;
    // An empty prefix leaves only the scheduled form. The stem must hold more than the prefix and
    // its underscore, or no time is left to read.
    if (prefix.empty() || stem.size() <= prefix.size() + 1)
        return std::nullopt;
    // Example with prefix Docs: "Docs_20130105_090307" leaves "20130105_090307", which the compact
    // form reads as 2013-01-05 09:03:07. A failed prefix match falls through to the suffix test.
    if (stem.starts_with(prefix + "_"))
        if (auto t = wizardTime(stem.substr(prefix.size() + 1)))
            return t;
    if (stem.ends_with("_" + prefix))
        return wizardTime(stem.substr(0, stem.size() - prefix.size() - 1));
    return std::nullopt;
}

StampNames StampNames::configured() {
    // Looking is no reason to make the settings key: without it the wizard never named an archive.
    RegKey key;
    // Without the settings key the result has an empty prefix, so only scheduled names are
    // recognised; the settings are loaded only when the key opens.
    if (regOpenKey(HKEY_CURRENT_USER, kAutoFileNameKey, key.put()) != ERROR_SUCCESS)
        return {};
    return StampNames{AutoFileNameSettings::load_settings().prefix};
}

bool holdsArchive(const std::string& path) {
    struct stat st {};
    // lstat rather than stat, so a symbolic link is refused even when it points at an archive.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK)
        return false;
    try {
        std::set<std::string> tables;
        // SQLite can open a file that is no database and fail only at the first query, which is
        // why a throw from here counts as no archive.
        Statement names(db.get(), "select name from sqlite_master where type = 'table'");
        while (names.step())
            tables.insert(names.columnText(0));
        // All four tables must be present; any other tables do not matter.
        return tables.count("apps") && tables.count("files") && tables.count("regs") && tables.count("boxes");
    } catch (const std::exception&) {
        return false; // not a database at all
    }
}

void readHistoryContent(HistoryEntry& entry, const std::string& path) {
    // Content is read only from files that pass holdsArchive; anything else keeps empty profiles
    // and zero counts.
    entry.archive = holdsArchive(path);
    if (!entry.archive)
        return;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    Database db(raw);
    try {
        if (rc != SQLITE_OK)
            throw std::runtime_error(raw ? sqlite3_errmsg(raw) : "cannot open the archive");
        // Lists only apps that own at least one row in files or regs, in name order.
        Statement apps(db.get(), "select name from apps where id in (select app_id from files union select app_id "
                                 "from regs) order by name");
        while (apps.step())
            entry.profiles.push_back(apps.columnText(0));
        Statement files(db.get(), "select count(*) from files");
        if (files.step())
            entry.files = files.columnInt64(0);
        Statement regs(db.get(), "select count(*) from regs");
        if (regs.step())
            entry.regs = regs.columnInt64(0);
    } catch (const std::exception& e) {
        // A failure stops reading at that point: what was read before it stays in the entry, and
        // error says why.
        entry.error = e.what();
    }
}

void sortByTime(std::vector<HistoryEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
        // The name breaks ties, so equal times always end up in the same order.
        if (a.time.key() != b.time.key())
            return a.time.key() < b.time.key();
        return a.name < b.name;
    });
}

std::vector<HistoryEntry> listHistory(const std::string& folder, bool readContent, const StampNames& names) {
    std::vector<HistoryEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw std::runtime_error("cannot read the folder " + folder + ": " + ec.message());
    // increment reports a failure through ec and ends the loop; the check after the loop turns
    // that into an exception.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto time = parseArchiveStamp(name, names);
        if (!time)
            continue;
        struct stat st {};
        const std::string path = it->path().string();
        // Skips links, folders and other files that are not regular, even when their names are
        // stamps.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        HistoryEntry entry;
        entry.name = name;
        entry.path = path;
        entry.time = *time;
        entry.size = static_cast<std::uint64_t>(st.st_size);
        // parseArchiveStamp accepts only names ending in ".bk", so dropping the last three
        // characters leaves the stem: "2013-1-5_9-3-7.bk" gives "2013-1-5_9-3-7.log".
        const std::string log = path.substr(0, path.size() - 3) + ".log";
        entry.hasLog = ::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        // Without readContent only the archive flag is set, which costs a table listing instead of
        // the counting queries.
        if (readContent)
            readHistoryContent(entry, path);
        else
            entry.archive = holdsArchive(path);
        entries.push_back(std::move(entry));
    }
    if (ec)
        throw std::runtime_error("cannot read the folder " + folder + ": " + ec.message());
    sortByTime(entries);
    return entries;
}

} // namespace sb
