// Checks on scheduler settings and items before they are sent.
#include "scheduler_protocol/time_validation.h"

#include "common/text.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <filesystem>

namespace x {

namespace {

// Whether a run of decimal digits (leading zeros allowed, any length) is above the limit.
bool digits_above(const std::string& digits, int limit) {
    // Empty or all-zero text counts as 0. Leading zeros are dropped so that "0007" compares as 7.
    // More than 9 significant digits counts as above without calling std::stoi, which could not
    // hold such a number in an int; for example, "10000000000" gives true.
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return false;
    const std::string significant = digits.substr(first);
    return significant.size() > 9 || std::stoi(significant) > limit;
}

bool has_line_break(const std::string& text) {
    // Both CR and LF count, because every command travels as one text line.
    return text.find_first_of("\r\n") != std::string::npos;
}

bool any_set(const auto& flags) {
    // Only a flag equal to exactly 1 counts as chosen.
    return std::find(flags.begin(), flags.end(), 1) != flags.end();
}

const boost::regex& start_time_pattern() {
    // regex_match must cover the whole text, so only digits, ":", digits pass: "7:5" matches,
    // while "7:", " 7:5" and "-1:5" do not.
    static const boost::regex pattern("(\\d+)\\:(\\d+)");
    return pattern;
}

} // namespace

std::optional<std::string> output_problem(const std::string& output, bool incremental) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path(output);
    // The error_code overloads make a failed check read as false instead of throwing. A bare file
    // name such as "a.zip" has an empty parent path, which is not a directory, so it is refused.
    if (incremental) {
        if (fs::is_directory(path, ec))
            return "With incremental backups the output is the archive file itself, not a folder: '" +
                   sb::oneLine(output) + "'.";
        if (!fs::is_directory(path.parent_path(), ec))
            return "The folder of the archive does not exist: '" + sb::oneLine(path.parent_path().string()) + "'.";
        return std::nullopt;
    }
    if (!fs::exists(path, ec))
        return "Output folder does not exist: '" + sb::oneLine(output) + "'.";
    if (!fs::is_directory(path, ec))
        return "Output folder is not a folder: '" + sb::oneLine(output) + "'.";
    return std::nullopt;
}

// Checks run in order and the first failure wins. Only the interval of the chosen type is checked,
// so type 2 with hours 0 passes, and a type outside 0..3 checks none.
std::optional<std::string> validate_time_page(const time_page_values& v) {
    if (v.output_folder.empty())
        return msg_output_empty;
    if (has_line_break(v.output_folder))
        return msg_output_line_break;
    if (!output_folder_fits(v.output_folder))
        return msg_output_too_long;
    if (v.type == 0 && (v.hours < 1 || v.hours > 100))
        return msg_hours_range;
    if (v.type == 1 && (v.days < 1 || v.days > 100))
        return msg_days_range;
    if (v.type == 2 && !any_set(v.week_days))
        return msg_no_weekday;
    if (v.type == 3 && !any_set(v.month_days))
        return msg_no_month_day;
    boost::smatch m;
    if (!boost::regex_match(v.start_time, m, start_time_pattern()))
        return msg_invalid_start;
    // The two groups are digit runs: "07:5" passes with hour 7 and minute 5, while "24:00" fails
    // on the hour.
    if (digits_above(m[1].str(), 23))
        return msg_invalid_hour;
    if (digits_above(m[2].str(), 59))
        return msg_invalid_minute;
    return std::nullopt;
}

std::optional<start_time> parse_start_time(const std::string& text) {
    boost::smatch m;
    // The loose bound only keeps std::stoi within int. Ranges are not checked here, so "99:99"
    // gives hour 99 and minute 99.
    if (!boost::regex_match(text, m, start_time_pattern()) || digits_above(m[1].str(), 1000000) ||
        digits_above(m[2].str(), 1000000))
        return std::nullopt;
    return start_time{std::stoi(m[1].str()), std::stoi(m[2].str())};
}

scheduler_settings settings_from_time_page(const time_page_values& v) {
    scheduler_settings s;
    s.enable = v.enable;
    s.type = v.type;
    // A start time that does not parse leaves 0:00.
    if (const auto start = parse_start_time(v.start_time)) {
        s.start_hour = start->hour;
        s.start_minute = start->minute;
    }
    s.hours = v.hours;
    s.days = v.days;
    s.week_days = v.week_days;
    s.month_days = v.month_days;
    s.output_folder = v.output_folder;
    s.incremental = v.incremental;
    return s;
}

time_page_values time_page_from_settings(const scheduler_settings& s) {
    time_page_values v;
    v.enable = s.enable;
    v.type = s.type;
    // The minute is not zero-padded: 9:05 becomes "9:5", which parse_start_time reads back as 9
    // and 5.
    v.start_time = std::to_string(s.start_hour) + ":" + std::to_string(s.start_minute);
    v.hours = s.hours;
    v.days = s.days;
    v.week_days = s.week_days;
    v.month_days = s.month_days;
    v.output_folder = s.output_folder;
    v.incremental = s.incremental;
    return v;
}

std::vector<std::string> time_page_lines(const scheduler_settings& s) {
    // Each value is taken from s through the command's load_from, and the lines end with
    // request:req_end.
    return {
        make_line<cmd_enable>(command_kind::set, s),      make_line<cmd_scheduler_type>(command_kind::set, s),
        make_line<cmd_start_time>(command_kind::set, s),  make_line<cmd_hourly>(command_kind::set, s),
        make_line<cmd_daily>(command_kind::set, s),       make_line<cmd_weekly>(command_kind::set, s),
        make_line<cmd_monthly>(command_kind::set, s),     make_line<cmd_output_folder>(command_kind::set, s),
        make_line<cmd_incremental>(command_kind::set, s), make_request_line<cmd_request_end>(),
    };
}

std::optional<std::string> item_send_problem(const std::string& item, const std::string& app) {
    if (has_line_break(item))
        return "\"" + item + "\" holds a line break, which the scheduler service cannot receive.";
    if (has_line_break(app))
        return "The application name \"" + app + "\" holds a line break, which the scheduler service cannot receive.";
    // Only the app is checked for "|": the text is split at its last bar, so the item may contain
    // bars.
    if (app.find('|') != std::string::npos)
        return "The application name \"" + app +
               "\" holds \"|\", which the scheduler service cannot tell apart "
               "from the separator before it.";
    return std::nullopt;
}

} // namespace x
