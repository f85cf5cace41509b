// The automatic archive file name of the backup wizard: its settings, kept under
// HKEY_CURRENT_USER\Software\Stowbox\AutoFileName, and the name they give at a moment of local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace sb {

inline constexpr const char* kAutoFileNameKey = "Software\\Stowbox\\AutoFileName";

struct AutoFileNameSettings {
    bool generate = false;       // "Gen"
    bool prefix_before = true;   // "Before": prefix, "_", time; otherwise time, "_", prefix
    std::uint32_t time_type = 0; // "TimeType": 0 YYYY-MM-DD_hh-mm-ss, 1 YYYYMMDD_hhmmss
    std::string prefix;          // "Prefix"
    std::string folder;          // "Folder"

    // Reads the values in the order Gen, Before, TimeType, Prefix, Folder; the first one that cannot be read
    // ends the reading, so it and the later ones keep their defaults. A missing key gives the defaults.
    static AutoFileNameSettings load_settings();
    // Writes all five values in one registry change; false when they could not be written.
    bool save_settings() const;

    bool operator==(const AutoFileNameSettings&) const = default;
};

// The time part of the name for a time type; empty for an unknown type.
std::string auto_file_time_text(std::uint32_t timeType, const std::tm& now);

// folder + "/" + name + ".bk", where name joins the prefix and the time text with "_" in the chosen order; no
// second "/" when the folder already ends with one. Empty when the prefix or the folder is empty.
// Example: prefix "Docs" before the time, folder "/backups", type 0, 2013-03-03 14:05:09 gives
// "/backups/Docs_2013-03-03_14-05-09.bk".
std::string make_file_name(const AutoFileNameSettings& settings, const std::tm& now);
// The same at the current local time.
std::string make_file_name(const AutoFileNameSettings& settings);

} // namespace sb
