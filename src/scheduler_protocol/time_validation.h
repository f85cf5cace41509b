// The checks a program runs on the scheduler's settings and items before it sends them to the service, with
// the messages it shows for each. Kept here so the scheduler pages and the command line refuse the same input.
#pragma once

#include "scheduler_protocol/commands.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace x {

inline constexpr const char* msg_output_empty = "Output folder is invalid or empty!";
inline constexpr const char* msg_output_too_long = "Output folder is too long!";
inline constexpr const char* msg_output_line_break =
    "The output folder cannot hold a line break: the scheduler service receives it as one line of text.";
inline constexpr const char* msg_hours_range = "Hours must between 1 and 100";
inline constexpr const char* msg_days_range = "Days must between 1 and 100";
inline constexpr const char* msg_no_weekday = "Please check one day at least!";
inline constexpr const char* msg_no_month_day = "Please add one day at least!";
inline constexpr const char* msg_invalid_start = "Invalid start-time!";
inline constexpr const char* msg_invalid_hour = "Invalid hour value of start-time (0-23)!";
inline constexpr const char* msg_invalid_minute = "Invalid minute value of start-time (0-59)!";

// What the Time page holds when the user presses OK; the start time is the text as typed.
struct time_page_values {
    bool enable = false;
    std::int32_t type = 0; // 0 hourly, 1 daily, 2 weekly, 3 monthly
    std::string start_time;
    std::int32_t hours = 0;
    std::int32_t days = 0;
    std::array<std::uint8_t, 7> week_days{};
    std::array<std::uint8_t, 31> month_days{};
    std::string output_folder;
    bool incremental = false;
};

// The first problem in the page's order (output folder, the chosen timetable, the start time), or nothing.
// The checks run whether or not the scheduler is enabled.
std::optional<std::string> validate_time_page(const time_page_values& values);

// Why the output cannot take the service's archives, or nothing: new archives need an existing folder; with
// incremental, the output is the archive itself, which needs an existing folder around it and is no folder.
// Looked at on this machine, where the service runs too.
std::optional<std::string> output_problem(const std::string& output, bool incremental);

// The start time text "H:M" (decimal numbers of any length, nothing else around them), or nothing.
std::optional<start_time> parse_start_time(const std::string& text);

// The settings record the values give once they passed validate_time_page; the item lists stay empty.
scheduler_settings settings_from_time_page(const time_page_values& values);
// The other way: the values a page shows for settings, the start time as "H:M".
time_page_values time_page_from_settings(const scheduler_settings& settings);

// The lines the Time page sends on OK, in order: the nine settings, then request:req_end.
std::vector<std::string> time_page_lines(const scheduler_settings& settings);

// Why an item cannot travel as one "path" or "reg" line, or nothing: a line break in either text would end the
// line early, and a "|" in the application name would be split at the wrong place by the service.
std::optional<std::string> item_send_problem(const std::string& item, const std::string& app);

} // namespace x
