// The scheduler's settings record: the timetable, the output options and the two item lists. Each process
// holds exactly one (settings()): the live schedule in the service, a transfer area in the programs that
// configure it. Text fields are UTF-8; the output folder must fit 10239 UTF-16 units because the service's
// settings file stores it in a fixed field of 10240 units with a terminator.
#pragma once

#include "archive/reg_entry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace x {

// Capacity of the stored output folder in UTF-16 code units, terminator included.
inline constexpr std::size_t output_folder_units = 10240;

struct path_item {
    std::string path;
    std::string app;

    bool operator==(const path_item&) const = default;
};

struct reg_item {
    sb::RegKeyRef key;
    std::string app;

    bool operator==(const reg_item&) const = default;
};

struct scheduler_settings {
    bool enable = false;
    std::int32_t type = 0;
    std::int32_t start_hour = 0;
    std::int32_t start_minute = 0;
    std::int32_t hours = 0;
    std::int32_t days = 0;
    std::array<std::uint8_t, 7> week_days{};
    std::array<std::uint8_t, 31> month_days{};
    std::string output_folder;
    bool incremental = false;

    std::vector<path_item> paths;
    std::vector<reg_item> regs;
    // Profiles by name, expanded by the profile scripts at each run into what they hold that day.
    std::vector<std::string> profiles;

    // Every field of the fixed block zero, the output folder empty; the lists are kept.
    void clear_fixed();
    // The defaults a reset request gives: disabled, hourly every hour at 0:00, every weekday and every day of
    // the month chosen, no output folder, new archives. The lists are kept.
    void reset_fixed_to_defaults();
    bool fixed_equals(const scheduler_settings& other) const;
};

// The one record of this process, created empty on first use.
scheduler_settings& settings();

// True when the text fits the stored output folder field.
bool output_folder_fits(const std::string& text);

// Item texts as they travel in "path" and "reg" lines and as the service stores them: the path or the registry
// key (root name ";" key path), "|", the application name. Reading splits at the last "|"; text without "|"
// gives an empty item. A key text without ";" gives root 0 and an empty key path.
std::string path_item_text(const path_item& item);
std::string reg_item_text(const reg_item& item);
path_item parse_path_item(const std::string& text);
reg_item parse_reg_item(const std::string& text);
// The item, or nothing when its key text names no known root (no ";", or a root name that is none of the five
// exactly): such an item would be stored as "(err);" and read back as HKEY_CURRENT_USER, a key nobody chose.
std::optional<reg_item> parse_known_reg_item(const std::string& text);

} // namespace x
