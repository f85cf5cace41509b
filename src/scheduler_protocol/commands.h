// The commands the scheduler service and the programs that configure it exchange, one per text line:
//   kind ":" name [ "=" value ]
// with kind "set", "ret" or "request" ("err" for anything else), a fixed command name and a value text whose
// form depends on the command. A line is split at its first ":" and the first "=" after that, so values may
// themselves contain ":" and "=". create_command() turns a received line back into a typed command.
//
// Every command reads from and writes to a scheduler_settings record: save_to_settings() stores the value in
// the process's record, load_from_settings() fetches it from there (save_to/load_from take any record).
#pragma once

#include "scheduler_protocol/scheduler_settings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace x {

enum class command_kind : std::int32_t { set = 0, ret = 1, request = 2, err = 3 };

enum class scheduler_type : std::int32_t { hourly = 0, daily = 1, weekly = 2, monthly = 3 };

struct start_time {
    std::int32_t hour = 0;
    std::int32_t minute = 0;
};

struct cond_hourly {
    std::int32_t hours = 0;
};

struct cond_daily {
    std::int32_t days = 0;
};

// Monday first, Sunday last.
struct cond_weekly {
    std::array<std::uint8_t, 7> days{};
};

// Flag i stands for day i+1 of the month.
struct cond_monthly {
    std::array<std::uint8_t, 31> days{};
};

class command {
public:
    virtual ~command() = default;
    virtual std::string name() const = 0;
    virtual command_kind kind() const = 0;
    virtual void set_kind(command_kind kind) = 0;
    // The command as one line, without line end.
    virtual std::string to_string() const = 0;
    // Reads kind, name and value from one line; throws std::runtime_error when the line has no command form.
    virtual void parse(const std::string& line) = 0;
    virtual void save_to_settings() = 0;
    virtual void load_from_settings() = 0;

    virtual void save_to(scheduler_settings& target) = 0;
    virtual void load_from(const scheduler_settings& source) = 0;
};

template <class T> class command_tmpl : public command {
public:
    using value_type = T;

    std::string name() const override { return m_name; }
    command_kind kind() const override { return static_cast<command_kind>(m_kind); }
    void set_kind(command_kind kind) override { m_kind = static_cast<std::int32_t>(kind); }
    std::string to_string() const override;
    void parse(const std::string& line) override;
    void save_to_settings() override { save_to(settings()); }
    void load_from_settings() override { load_from(settings()); }

    virtual std::string value_to_string() const = 0;
    virtual void value_from_string(const std::string& text) = 0;

    const T& value() const { return m_value; }
    void set_value(const T& value) { m_value = value; }

protected:
    explicit command_tmpl(std::string name)
        : m_name(std::move(name)) {}

    std::string m_name;
    std::int32_t m_kind = 0;
    T m_value{};
};

class cmd_scheduler_type : public command_tmpl<scheduler_type> {
public:
    cmd_scheduler_type()
        : command_tmpl("scheduler_type") {}
    std::string value_to_string() const override;
    // An unknown word keeps the value as it was and marks the command so that it leaves the settings alone.
    void value_from_string(const std::string& text) override;
    void save_to(scheduler_settings& target) override;
    void load_from(const scheduler_settings& source) override;
    bool value_known() const { return m_known; }

private:
    bool m_known = true;
};

class cmd_start_time : public command_tmpl<start_time> {
public:
    cmd_start_time()
        : command_tmpl("start_time") {}
    std::string value_to_string() const override;
    void value_from_string(const std::string& text) override;
    void save_to(scheduler_settings& target) override;
    void load_from(const scheduler_settings& source) override;
};

class cmd_hourly : public command_tmpl<cond_hourly> {
public:
    cmd_hourly()
        : command_tmpl("hourly") {}
    std::string value_to_string() const override;
    void value_from_string(const std::string& text) override;
    void save_to(scheduler_settings& target) override;
    void load_from(const scheduler_settings& source) override;
};

class cmd_daily : public command_tmpl<cond_daily> {
public:
    cmd_daily()
        : command_tmpl("daily") {}
    std::string value_to_string() const override;
    void value_from_string(const std::string& text) override;
    void save_to(scheduler_settings& target) override;
    void load_from(const scheduler_settings& source) override;
};

class cmd_weekly : public command_tmpl<cond_weekly> {
public:
    cmd_weekly()
        : command_tmpl("weekly") {}
    std::string value_to_string() const override;
    void value_from_string(const std::string& text) override;
    void save_to(scheduler_settings& target) override;
    void load_from(const scheduler_settings& source) override;
};

class cmd_monthly : public command_tmpl<cond_monthly> {
public:
    cmd_monthly()
        : command_tmpl("monthly") {}
    std::string value_to_string() const override;
    // Tokens outside 0..30 name no day and are ignored.
    void value_from_string(const std::string& text) override;
    void save_to(scheduler_settings& target) override;
    void load_from(const scheduler_settings& source) override;
};

class cmd_output_folder : public command_tmpl<std::string> {
public:
    cmd_output_folder()
        : command_tmpl("output_folder") {}
    std::string value_to_string() const override { return m_value; }
    void value_from_string(const std::string& text) override { m_value = text; }
    // Throws std::runtime_error and leaves the settings unchanged when the text does not fit the stored field.
    void save_to(scheduler_settings& target) override;
    void load_from(const scheduler_settings& source) override { m_value = source.output_folder; }
};

struct cmd_enable_desc {
    static constexpr const char* name = "enable";
};
struct cmd_incremental_desc {
    static constexpr const char* name = "incremental";
};
struct cmd_path_desc {
    static constexpr const char* name = "path";
};
struct cmd_reg_desc {
    static constexpr const char* name = "reg";
};
// A profile item: the value is the profile's name; the service expands it at each run.
struct cmd_profile_desc {
    static constexpr const char* name = "profile";
};
struct cmd_request_settings_desc {
    static constexpr const char* name = "req_settings";
};
struct cmd_request_items_desc {
    static constexpr const char* name = "req_items";
};
struct cmd_request_end_desc {
    static constexpr const char* name = "req_end";
};
struct cmd_request_clr_str_desc {
    static constexpr const char* name = "req_clr_str";
};
struct cmd_request_end_str_desc {
    static constexpr const char* name = "req_end_str";
};
struct cmd_request_reset_desc {
    static constexpr const char* name = "req_reset";
};
struct cmd_request_next_time_desc {
    static constexpr const char* name = "req_next_time";
};

template <class Desc> class cmd_bool : public command_tmpl<bool> {
public:
    cmd_bool()
        : command_tmpl(Desc::name) {}
    std::string value_to_string() const override { return m_value ? "true" : "false"; }
    void value_from_string(const std::string& text) override { m_value = text == "true"; }
    void save_to(scheduler_settings& target) override { field(target) = m_value; }
    void load_from(const scheduler_settings& source) override {
        m_value = field(const_cast<scheduler_settings&>(source));
    }

private:
    static bool& field(scheduler_settings& s) {
        if constexpr (std::is_same_v<Desc, cmd_enable_desc>)
            return s.enable;
        else
            return s.incremental;
    }
};

// "path", "reg" and "profile" carry an item text; the service adds the item to its lists itself.
template <class Desc> class cmd_string_tmpl : public command_tmpl<std::string> {
public:
    cmd_string_tmpl()
        : command_tmpl(Desc::name) {}
    std::string value_to_string() const override { return m_value; }
    void value_from_string(const std::string& text) override { m_value = text; }
    void save_to(scheduler_settings&) override {}
    void load_from(const scheduler_settings&) override {}
};

template <class Desc> class cmd_request_only : public command_tmpl<bool> {
public:
    cmd_request_only()
        : command_tmpl(Desc::name) {
        set_kind(command_kind::request);
    }
    std::string value_to_string() const override { return {}; }
    void value_from_string(const std::string&) override {}
    void save_to(scheduler_settings&) override {}
    void load_from(const scheduler_settings&) override {}
};

using cmd_enable = cmd_bool<cmd_enable_desc>;
using cmd_incremental = cmd_bool<cmd_incremental_desc>;
using cmd_path = cmd_string_tmpl<cmd_path_desc>;
using cmd_reg = cmd_string_tmpl<cmd_reg_desc>;
using cmd_profile = cmd_string_tmpl<cmd_profile_desc>;
using cmd_request_settings = cmd_request_only<cmd_request_settings_desc>;
using cmd_request_items = cmd_request_only<cmd_request_items_desc>;
using cmd_request_end = cmd_request_only<cmd_request_end_desc>;
using cmd_request_clr_str = cmd_request_only<cmd_request_clr_str_desc>;
using cmd_request_end_str = cmd_request_only<cmd_request_end_str_desc>;
using cmd_request_reset = cmd_request_only<cmd_request_reset_desc>;
using cmd_request_next_time = cmd_request_only<cmd_request_next_time_desc>;

class command_factory {
public:
    virtual ~command_factory() = default;
    virtual std::string name() const = 0;
    virtual std::shared_ptr<command> create(const std::string& line) const = 0;
};

template <class T> class command_factory_tmpl : public command_factory {
public:
    std::string name() const override { return T().name(); }
    std::shared_ptr<command> create(const std::string& line) const override {
        auto cmd = std::make_shared<T>();
        cmd->parse(line);
        return cmd;
    }
};

// The word a kind is written with ("set", "ret", "request", "err") and the kind a word reads as.
std::string kind_word(command_kind kind);
command_kind kind_from_word(const std::string& word);

struct split_line {
    std::string kind;
    std::string name;
    std::string value;
};
// Splits a line at its first ":" and the first "=" after it; throws "Invalid command string, can not be
// analyzed!" when the kind or the name would be empty.
split_line split_command_line(const std::string& line);

// Throws std::runtime_error with "Invalid command string, can not be analyzed!" or "Failed to create command
// from command-line string!".
std::shared_ptr<command> create_command(const std::string& line);

// The factories in lookup order; built once, on first use.
const std::vector<std::shared_ptr<command_factory>>& command_factories();

// Builds a line of the given kind with the command's value taken from the record.
template <class T> std::string make_line(command_kind kind, const scheduler_settings& source) {
    T cmd;
    cmd.load_from(source);
    cmd.set_kind(kind);
    return cmd.to_string();
}

template <class T> std::string make_line(command_kind kind, const typename T::value_type& value) {
    T cmd;
    cmd.set_value(value);
    cmd.set_kind(kind);
    return cmd.to_string();
}

template <class T> std::string make_request_line() {
    T cmd;
    return cmd.to_string();
}

// Template member definitions shared by every command.
template <class T> std::string command_tmpl<T>::to_string() const {
    std::string line = kind_word(kind()) + ":" + m_name;
    if (kind() == command_kind::request)
        return line;
    const std::string value = value_to_string();
    if (!value.empty())
        line += "=" + value;
    return line;
}

template <class T> void command_tmpl<T>::parse(const std::string& line) {
    const split_line parts = split_command_line(line);
    set_kind(kind_from_word(parts.kind));
    m_name = parts.name;
    value_from_string(parts.value);
}

} // namespace x
