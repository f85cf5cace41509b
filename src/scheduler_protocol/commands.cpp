// Value texts of every command, the line split and the factory lookup.
#include "scheduler_protocol/commands.h"

#include <boost/regex.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace x {

namespace {

// These are the messages of the runtime_error thrown by split_command_line and create_command.
constexpr const char* kInvalidLine = "Invalid command string, can not be analyzed!";
constexpr const char* kUnknownCommand = "Failed to create command from command-line string!";

// Indexed by the integer value of scheduler_type (0 hourly to 3 monthly), both when writing and
// when reading a type.
constexpr const char* kTypeWords[] = {"hourly", "daily", "weekly", "monthly"};
// Index 0 is the first weekday, and the words, "thr" included, are the spelling on the line in
// both directions.
constexpr const char* kDayWords[] = {"mon", "tue", "wed", "thr", "fri", "sat", "sun"};

// The C library's string-to-integer reading (leading blanks, sign, digits up to the first non-digit, no digits
// give 0), kept within 32 bits so that a long digit run cannot overflow.
std::int32_t atoi32(const std::string& text) {
    errno = 0;
    // strtoll saturates on overflow before the 32-bit clamp: "99999999999" gives 2147483647, "-5x"
    // gives -5, "abc" gives 0.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<std::int32_t>(v);
}

// A run of decimal digits as a non-negative number; false when it does not fit 32 bits.
bool digitsToInt(const std::string& digits, std::int32_t* out) {
    // Checking after every digit keeps v below INT_MAX*10+9, inside long long. Example:
    // "2147483648" fails at its last digit. Callers pass only digits, and an empty run gives 0 and
    // true.
    long long v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > INT_MAX)
            return false;
    }
    *out = static_cast<std::int32_t>(v);
    return true;
}

} // namespace

std::string kind_word(command_kind kind) {
    switch (kind) {
    case command_kind::set:
        return "set";
    case command_kind::ret:
        return "ret";
    case command_kind::request:
        return "request";
    default:
        // Any kind outside the three named ones is written as "err".
        return "err";
    }
}

command_kind kind_from_word(const std::string& word) {
    if (word == "ret")
        return command_kind::ret;
    if (word == "request")
        return command_kind::request;
    // Every other word, "err" and misspellings included, reads as set.
    return command_kind::set;
}

split_line split_command_line(const std::string& line) {
    // The first colon ends the kind and the first '=' after it ends the name, so a value may hold
    // ':' or '='. Example: "set:start_time=9:30" gives kind "set", name "start_time", value
    // "9:30". Without '=' the value stays empty, and an empty kind or name throws.
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        throw std::runtime_error(kInvalidLine);
    split_line parts;
    parts.kind = line.substr(0, colon);
    const auto eq = line.find('=', colon + 1);
    if (eq == std::string::npos) {
        parts.name = line.substr(colon + 1);
    } else {
        parts.name = line.substr(colon + 1, eq - colon - 1);
        parts.value = line.substr(eq + 1);
    }
    if (parts.name.empty())
        throw std::runtime_error(kInvalidLine);
    return parts;
}

const std::vector<std::shared_ptr<command_factory>>& command_factories() {
    // Built once on first call (a function-local static). The lookup is linear, and if two
    // factories shared a name the earlier one would win.
    static const std::vector<std::shared_ptr<command_factory>> factories = {
        std::make_shared<command_factory_tmpl<cmd_scheduler_type>>(),
        std::make_shared<command_factory_tmpl<cmd_start_time>>(),
        std::make_shared<command_factory_tmpl<cmd_hourly>>(),
        std::make_shared<command_factory_tmpl<cmd_daily>>(),
        std::make_shared<command_factory_tmpl<cmd_weekly>>(),
        std::make_shared<command_factory_tmpl<cmd_monthly>>(),
        std::make_shared<command_factory_tmpl<cmd_enable>>(),
        std::make_shared<command_factory_tmpl<cmd_request_settings>>(),
        std::make_shared<command_factory_tmpl<cmd_request_items>>(),
        std::make_shared<command_factory_tmpl<cmd_request_end>>(),
        std::make_shared<command_factory_tmpl<cmd_request_clr_str>>(),
        std::make_shared<command_factory_tmpl<cmd_request_end_str>>(),
        std::make_shared<command_factory_tmpl<cmd_request_reset>>(),
        std::make_shared<command_factory_tmpl<cmd_request_next_time>>(),
        std::make_shared<command_factory_tmpl<cmd_path>>(),
        std::make_shared<command_factory_tmpl<cmd_reg>>(),
        std::make_shared<command_factory_tmpl<cmd_output_folder>>(),
        std::make_shared<command_factory_tmpl<cmd_incremental>>(),
        std::make_shared<command_factory_tmpl<cmd_profile>>(),
    };
    return factories;
}

std::shared_ptr<command> create_command(const std::string& line) {
    const split_line parts = split_command_line(line);
    for (const auto& factory : command_factories()) {
        // Only the name is matched here; the kind is not checked, and the whole line goes to the
        // factory.
        if (factory->name() == parts.name)
            return factory->create(line);
    }
    throw std::runtime_error(kUnknownCommand);
}

// scheduler_type

std::string cmd_scheduler_type::value_to_string() const {
    const auto v = static_cast<std::int32_t>(m_value);
    // A value outside 0..3, which load_from can store, is written as "err".
    return v >= 0 && v <= 3 ? kTypeWords[v] : "err";
}

void cmd_scheduler_type::value_from_string(const std::string& text) {
    for (std::int32_t i = 0; i < 4; ++i) {
        if (text == kTypeWords[i]) {
            m_value = static_cast<scheduler_type>(i);
            m_known = true;
            return;
        }
    }
    // An unknown word leaves m_value as it was but marks it unknown, so save_to then leaves
    // target.type unchanged.
    m_known = false;
}

void cmd_scheduler_type::save_to(scheduler_settings& target) {
    if (m_known)
        target.type = static_cast<std::int32_t>(m_value);
}

void cmd_scheduler_type::load_from(const scheduler_settings& source) {
    m_value = static_cast<scheduler_type>(source.type);
    m_known = true;
}

// start_time

std::string cmd_start_time::value_to_string() const {
    // No zero padding: 9:05 is written "9:5", which value_from_string reads back, since any digit
    // run is accepted.
    return std::to_string(m_value.hour) + ":" + std::to_string(m_value.minute);
}

void cmd_start_time::value_from_string(const std::string& text) {
    static const boost::regex pattern("^(\\d+)\\:(\\d+)$");
    boost::smatch m;
    // Reset first and parsed into a separate value, so malformed text or an overflowing number
    // leaves the default time rather than the old or a half-read one.
    m_value = {};
    start_time parsed;
    if (boost::regex_match(text, m, pattern) && digitsToInt(m[1].str(), &parsed.hour) &&
        digitsToInt(m[2].str(), &parsed.minute))
        m_value = parsed;
}

void cmd_start_time::save_to(scheduler_settings& target) {
    target.start_hour = m_value.hour;
    target.start_minute = m_value.minute;
}

void cmd_start_time::load_from(const scheduler_settings& source) {
    m_value.hour = source.start_hour;
    m_value.minute = source.start_minute;
}

// hourly, daily

std::string cmd_hourly::value_to_string() const {
    return std::to_string(m_value.hours);
}

void cmd_hourly::value_from_string(const std::string& text) {
    // Reads like the C library: "12h" gives 12, "" gives 0.
    m_value.hours = atoi32(text);
}

void cmd_hourly::save_to(scheduler_settings& target) {
    target.hours = m_value.hours;
}

void cmd_hourly::load_from(const scheduler_settings& source) {
    m_value.hours = source.hours;
}

std::string cmd_daily::value_to_string() const {
    return std::to_string(m_value.days);
}

void cmd_daily::value_from_string(const std::string& text) {
    m_value.days = atoi32(text);
}

void cmd_daily::save_to(scheduler_settings& target) {
    target.days = m_value.days;
}

void cmd_daily::load_from(const scheduler_settings& source) {
    m_value.days = source.days;
}

// weekly

std::string cmd_weekly::value_to_string() const {
    std::string text;
    // Each chosen day ends with ';': Monday and Friday give "mon;fri;", no day gives "".
    for (std::size_t i = 0; i < 7; ++i) {
        if (m_value.days[i])
            text += std::string(kDayWords[i]) + ";";
    }
    return text;
}

void cmd_weekly::value_from_string(const std::string& text) {
    static const boost::regex pattern("([a-z]+);");
    m_value.days.fill(0);
    // The set is cleared first, so the text replaces it whole. Only words followed by ';' count,
    // so "mon;tue" sets Monday alone, and unknown words are ignored.
    for (boost::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        const std::string token = (*it)[1].str();
        for (std::size_t i = 0; i < 7; ++i) {
            if (token == kDayWords[i])
                m_value.days[i] = 1;
        }
    }
}

void cmd_weekly::save_to(scheduler_settings& target) {
    target.week_days = m_value.days;
}

void cmd_weekly::load_from(const scheduler_settings& source) {
    m_value.days = source.week_days;
}

// monthly

std::string cmd_monthly::value_to_string() const {
    std::string text;
    for (std::size_t i = 0; i < 31; ++i) {
        // Indexes 0..30 are written as stored, so the first element appears as "0;".
        if (m_value.days[i])
            text += std::to_string(i) + ";";
    }
    return text;
}

void cmd_monthly::value_from_string(const std::string& text) {
    static const boost::regex pattern("([0-9]+);");
    m_value.days.fill(0);
    for (boost::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        std::int32_t index = 0;
        // Indexes above 30, or too long to fit, are dropped: "31;" changes nothing.
        if (digitsToInt((*it)[1].str(), &index) && index <= 30)
            m_value.days[static_cast<std::size_t>(index)] = 1;
    }
}

void cmd_monthly::save_to(scheduler_settings& target) {
    target.month_days = m_value.days;
}

void cmd_monthly::load_from(const scheduler_settings& source) {
    m_value.days = source.month_days;
}

// output_folder

void cmd_output_folder::save_to(scheduler_settings& target) {
    // The check comes before the assignment, so a rejected folder leaves target unchanged.
    if (!output_folder_fits(m_value))
        throw std::runtime_error("Output folder is too long (at most 10239 UTF-16 units)!");
    target.output_folder = m_value;
}

} // namespace x
