// stowbox-cli scheduler: shows and changes the scheduler service's settings and item list over the same
// loopback protocol the main program's scheduler pages use, with the same validation and the same lines.
#include "cli/commands.h"

#include "archive/reg_entry.h"
#include "backup/custom_items.h"
#include "common/env_path.h"
#include "common/text.h"
#include "profiles/catalogue.h"
#include "scheduler_protocol/transport.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <thread>

namespace sb::cli {

namespace {

constexpr const char* kUsage =
    "Usage: stowbox-cli scheduler show\n"
    "       stowbox-cli scheduler set [--enable|--disable] [--hourly N|--daily N|--weekly DAYS|--monthly DAYS]\n"
    "                                 [--start H:M] [--output PATH] [--incremental|--new]\n"
    "       stowbox-cli scheduler items [--clear] [--add-profile NAME]... [--add-custom] [--add-path PATH]...\n"
    "       stowbox-cli scheduler reset\n"
    "\n"
    "Talks to the scheduler service (stowboxsch) on 127.0.0.1 (port $STOWBOX_SCHEDULER_PORT or 58888).\n"
    "  show           prints the timetable, the output settings and the item list\n"
    "  set            changes the timetable: --weekly takes mon,tue,wed,thu,fri,sat,sun; --monthly takes\n"
    "                 days of the month 1..31 (1,15); --output is the folder for new archives, or the archive\n"
    "                 path itself with --incremental\n"
    "  items          changes the item list (without options: prints it); --clear starts from an empty list\n"
    "  reset          resets the timetable to its defaults (the item list stays)\n"
    "\n"
    "Exit status: 0 done, 1 refused input, 2 usage error or no service.\n";

constexpr const char* kNoService =
    "Cannot establish connection to scheduler service, please make sure scheduler service is running!";
constexpr const char* kCustomItemApp = "Custom item";
constexpr auto kReplyWait = std::chrono::seconds(15);

constexpr const char* kDayLabels[] = {"Mon", "Tue", "Wed", "Thr", "Fri", "Sat", "Sun"};
constexpr const char* kTypeLabels[] = {"Hourly", "Daily", "Weekly", "Monthly"};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct NoService : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value that follows the option args[i]; leaves i on it.
const std::string& optionValue(const Args& args, std::size_t& i) {
    if (i + 1 >= args.size())
        throw UsageError(args[i] + " needs a value");
    return args[++i];
}

// One row of the item list, as the Items page holds it.
struct ItemRow {
    bool isPath = true;
    std::string item;
    std::string app;
    bool unknownRoot = false; // a registry row as the service sent it, whose root is none of the five
};

// A line break would end the line that carries the text, and the service would read the rest as another
// command; an application name with "|" would be read back split at that "|".
void refuseUnsendable(const ItemRow& row) {
    if (row.unknownRoot)
        throw Refused("The item list holds a registry item whose root is unknown ('" + oneLine(row.item) +
                      "'); replace the list with --clear.");
    if (row.item.find_first_of("\r\n") != std::string::npos || row.app.find_first_of("\r\n") != std::string::npos)
        throw Refused("An item must not contain a line break: '" + oneLine(row.item) + "' (" + oneLine(row.app) + ").");
    if (row.app.find('|') != std::string::npos)
        throw Refused("An application name must not contain \"|\": '" + oneLine(row.app) + "'.");
}

// A client with its own I/O thread, as each scheduler page has.
class Connection {
public:
    Connection()
        : m_guard(boost::asio::make_work_guard(m_io))
        , m_thread([this] { m_io.run(); })
        , m_client(std::make_shared<x::client>(m_io)) {
        m_client->set_raw_line_callback([this](const std::string& line) {
            if (line == "request:req_end_str" && m_itemsDone) {
                m_itemsDone->set_value();
                m_itemsDone.reset();
            }
        });
    }

    // Throws NoService with the Time page's message when the service cannot be reached.
    void connect() {
        auto connected = std::make_shared<std::promise<bool>>();
        m_client->connect([connected](bool ok) { connected->set_value(ok); });
        auto result = connected->get_future();
        if (result.wait_for(kReplyWait) != std::future_status::ready || !result.get())
            throw NoService(kNoService);
    }

    // As a page does when it goes: close the client, let the I/O thread run out of work, wait for it.
    ~Connection() {
        m_client->close();
        m_guard.reset();
        m_thread.join();
    }

    // The service's settings, in the transfer record.
    x::scheduler_settings fetchSettings() {
        auto done = std::make_shared<std::promise<void>>();
        m_client->request_settings([done] {
            try {
                done->set_value();
            } catch (const std::future_error&) {
            }
        });
        wait(done->get_future());
        return x::settings();
    }

    std::vector<ItemRow> fetchItems() {
        auto rows = std::make_shared<std::vector<ItemRow>>();
        auto done = std::promise<void>();
        auto finished = done.get_future();
        boost::asio::post(m_io, [this, d = std::move(done)]() mutable { m_itemsDone.emplace(std::move(d)); });
        m_client->request_items([rows](std::shared_ptr<x::command> cmd) {
            const auto& text = static_cast<const x::command_tmpl<std::string>&>(*cmd).value();
            if (cmd->name() == "path") {
                const x::path_item item = x::parse_path_item(text);
                rows->push_back({true, item.path, item.app});
            } else if (const auto item = x::parse_known_reg_item(text)) {
                rows->push_back({false, formatRegEntry(item->key), item->app});
            } else {
                rows->push_back({false, text, "", true});
            }
        });
        wait(std::move(finished));
        return *rows;
    }

    void sendNow(const std::string& line) {
        if (!m_client->send_now(line))
            throw NoService("The connection to the scheduler service was lost; the change may be incomplete.");
    }

private:
    static void wait(std::future<void> f) {
        if (f.wait_for(kReplyWait) != std::future_status::ready)
            throw NoService("The scheduler service did not answer.");
    }

    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
    std::thread m_thread;
    std::shared_ptr<x::client> m_client;
    std::optional<std::promise<void>> m_itemsDone;
};

std::string joined(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : sep) + p;
    return out;
}

void printSettings(const x::scheduler_settings& s) {
    std::vector<std::string> weekdays, days;
    for (std::size_t i = 0; i < 7; ++i) {
        if (s.week_days[i])
            weekdays.push_back(kDayLabels[i]);
    }
    for (std::size_t d = 1; d <= 31; ++d) {
        if (s.month_days[d - 1])
            days.push_back("Day " + std::to_string(d));
    }
    std::printf("Enable scheduler: %s\n", s.enable ? "yes" : "no");
    std::printf("Scheduler type: %s\n", s.type >= 0 && s.type <= 3 ? kTypeLabels[s.type] : "(unknown)");
    std::printf("Start time: %d:%d\n", s.start_hour, s.start_minute);
    std::printf("Hourly: Every %d hours\n", s.hours);
    std::printf("Daily: Every %d days\n", s.days);
    std::printf("Weekly: %s\n", joined(weekdays, " ").c_str());
    std::printf("Monthly: %s\n", joined(days, ", ").c_str());
    std::printf("%s: %s\n", s.incremental ? "Archive file" : "Output folder", s.output_folder.c_str());
    std::printf("Incremental backup: %s\n", s.incremental ? "yes" : "no");
}

void printItems(const std::vector<ItemRow>& rows) {
    std::printf("Items: %zu\n", rows.size());
    for (const auto& row : rows)
        std::printf("  %s\t%s\t%s\n", row.isPath ? "path" : "reg", oneLine(row.item).c_str(), oneLine(row.app).c_str());
}

int parseInteger(const std::string& option, const std::string& text) {
    static const boost::regex pattern("^[+-]?\\d{1,9}$");
    if (!boost::regex_match(text, pattern))
        throw UsageError(option + " needs a whole number, not '" + text + "'");
    return std::stoi(text);
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text + ",") {
        if (c == ',') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else if (c != ' ') {
            part += c;
        }
    }
    return parts;
}

// Whether a run of decimal digits (leading zeros allowed, any length) is above the limit.
bool digitsAbove(const std::string& digits, int limit) {
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return limit < 0;
    const std::string significant = digits.substr(first);
    return significant.size() > 9 || std::stoi(significant) > limit;
}

// The Time page's checks, in its order, on the values about to be sent.
void validateTimePage(const x::scheduler_settings& s, const std::string& startText) {
    if (s.output_folder.empty())
        throw Refused("Output folder is invalid or empty!");
    if (s.output_folder.find_first_of("\r\n") != std::string::npos)
        throw Refused("The output folder must not contain a line break: '" + oneLine(s.output_folder) + "'.");
    if (!x::output_folder_fits(s.output_folder))
        throw Refused("Output folder is too long!");
    if (s.type == 0 && (s.hours < 1 || s.hours > 100))
        throw Refused("Hours must between 1 and 100");
    if (s.type == 1 && (s.days < 1 || s.days > 100))
        throw Refused("Days must between 1 and 100");
    if (s.type == 2 && std::find(s.week_days.begin(), s.week_days.end(), 1) == s.week_days.end())
        throw Refused("Please check one day at least!");
    if (s.type == 3 && std::find(s.month_days.begin(), s.month_days.end(), 1) == s.month_days.end())
        throw Refused("Please add one day at least!");
    static const boost::regex pattern("(\\d+)\\:(\\d+)");
    boost::smatch m;
    if (!boost::regex_match(startText, m, pattern))
        throw Refused("Invalid start-time!");
    if (digitsAbove(m[1].str(), 23))
        throw Refused("Invalid hour value of start-time (0-23)!");
    if (digitsAbove(m[2].str(), 59))
        throw Refused("Invalid minute value of start-time (0-59)!");
}

int runShow(const Args& args) {
    if (!args.empty())
        throw UsageError("show takes no options");
    Connection c;
    c.connect();
    printSettings(c.fetchSettings());
    printItems(c.fetchItems());
    return 0;
}

int runSet(const Args& args) {
    std::optional<bool> enable, incremental;
    std::optional<int> type, period;
    std::optional<std::array<std::uint8_t, 7>> week;
    std::optional<std::array<std::uint8_t, 31>> month;
    std::optional<std::string> start, output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto setType = [&](int t) {
            if (type)
                throw UsageError("choose one of --hourly, --daily, --weekly and --monthly");
            type = t;
        };
        if (a == "--enable" || a == "--disable") {
            enable = a == "--enable";
        } else if (a == "--incremental" || a == "--new") {
            incremental = a == "--incremental";
        } else if (a == "--hourly" || a == "--daily") {
            setType(a == "--hourly" ? 0 : 1);
            period = parseInteger(a, optionValue(args, i));
        } else if (a == "--weekly") {
            setType(2);
            std::array<std::uint8_t, 7> flags{};
            static const char* words[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
            for (const std::string& token : splitList(optionValue(args, i))) {
                const std::string w = asciiLower(token);
                bool found = false;
                for (std::size_t d = 0; d < 7; ++d) {
                    if (w == words[d] || (d == 3 && w == "thr")) {
                        flags[d] = 1;
                        found = true;
                    }
                }
                if (!found)
                    throw UsageError("unknown weekday '" + token + "' (use mon,tue,wed,thu,fri,sat,sun)");
            }
            week = flags;
        } else if (a == "--monthly") {
            setType(3);
            std::array<std::uint8_t, 31> flags{};
            for (const std::string& token : splitList(optionValue(args, i))) {
                const int day = parseInteger(a, token);
                if (day < 1 || day > 31)
                    throw Refused("Invalid day, please enter day between 1 and 31");
                flags[static_cast<std::size_t>(day - 1)] = 1;
            }
            month = flags;
        } else if (a == "--start") {
            start = optionValue(args, i);
        } else if (a == "--output") {
            output = optionValue(args, i);
        } else {
            throw UsageError("unknown option '" + a + "'");
        }
    }

    if (output && output->find_first_of("\r\n") != std::string::npos)
        throw Refused("The output folder must not contain a line break: '" + oneLine(*output) + "'.");

    Connection c;
    c.connect();
    x::scheduler_settings s = c.fetchSettings();
    if (enable)
        s.enable = *enable;
    if (incremental)
        s.incremental = *incremental;
    if (type) {
        s.type = *type;
        if (*type == 0)
            s.hours = *period;
        if (*type == 1)
            s.days = *period;
        if (week)
            s.week_days = *week;
        if (month)
            s.month_days = *month;
    }
    if (output) {
        // The service runs in another folder: a relative path would name something else there.
        s.output_folder = output->empty() ? std::string() : std::filesystem::absolute(*output).string();
    }
    const std::string startText = start ? *start : std::to_string(s.start_hour) + ":" + std::to_string(s.start_minute);
    validateTimePage(s, startText);
    x::cmd_start_time parsedStart;
    parsedStart.value_from_string(startText);
    s.start_hour = parsedStart.value().hour;
    s.start_minute = parsedStart.value().minute;

    using x::command_kind;
    for (const std::string& line : {
             x::make_line<x::cmd_enable>(command_kind::set, s),
             x::make_line<x::cmd_scheduler_type>(command_kind::set, s),
             x::make_line<x::cmd_start_time>(command_kind::set, s),
             x::make_line<x::cmd_hourly>(command_kind::set, s),
             x::make_line<x::cmd_daily>(command_kind::set, s),
             x::make_line<x::cmd_weekly>(command_kind::set, s),
             x::make_line<x::cmd_monthly>(command_kind::set, s),
             x::make_line<x::cmd_output_folder>(command_kind::set, s),
             x::make_line<x::cmd_incremental>(command_kind::set, s),
             x::make_request_line<x::cmd_request_end>(),
         })
        c.sendNow(line);

    const x::scheduler_settings stored = c.fetchSettings();
    if (!stored.fixed_equals(s))
        throw NoService("The scheduler service did not take the settings.");
    std::printf("Scheduler settings saved.\n");
    printSettings(stored);
    return 0;
}

void addRow(std::vector<ItemRow>& rows, ItemRow row) {
    for (const auto& r : rows) {
        if (r.item == row.item)
            return;
    }
    rows.push_back(std::move(row));
}

int runItems(const Args& args) {
    bool clear = false, custom = false;
    std::vector<std::string> profiles, paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--clear")
            clear = true;
        else if (a == "--add-custom")
            custom = true;
        else if (a == "--add-profile")
            profiles.push_back(optionValue(args, i));
        else if (a == "--add-path")
            paths.push_back(optionValue(args, i));
        else
            throw UsageError("unknown option '" + a + "'");
    }

    // Profiles and custom items are read before connecting, so a mistake there changes nothing.
    std::vector<ItemRow> additions;
    if (!profiles.empty()) {
        reloadCatalogue();
        for (const std::string& name : profiles) {
            bool found = false;
            ProfileCatalogue::instance().for_each([&](int, const Profile& p) {
                if (p.name != name)
                    return true;
                found = true;
                for (const auto& path : p.paths)
                    additions.push_back({true, EnvPath(path).expanded, p.name});
                for (const auto& key : p.registry_keys)
                    additions.push_back({false, formatRegEntry(key), p.name});
                return false;
            });
            if (!found)
                throw Refused("There is no profile named '" + name + "'.");
        }
    }
    if (custom) {
        CustomItems items;
        items.load();
        for (const auto& path : items.paths)
            additions.push_back({true, EnvPath(path).expanded, kCustomItemApp});
        for (const auto& key : items.regs)
            additions.push_back({false, formatRegEntry(key), kCustomItemApp});
    }
    for (const std::string& path : paths)
        additions.push_back({true, std::filesystem::absolute(path).string(), kCustomItemApp});
    for (const auto& row : additions)
        refuseUnsendable(row);

    Connection c;
    c.connect();
    std::vector<ItemRow> rows = c.fetchItems();
    if (!clear && additions.empty()) {
        printItems(rows);
        return 0;
    }
    if (clear)
        rows.clear();
    for (const auto& row : rows)
        refuseUnsendable(row);
    for (auto& row : additions)
        addRow(rows, std::move(row));
    if (rows.empty())
        throw Refused("Please add one item at least (--add-profile, --add-custom or --add-path)!");

    c.sendNow(x::make_request_line<x::cmd_request_clr_str>());
    for (const auto& row : rows) {
        const std::string value = row.item + "|" + row.app;
        c.sendNow(row.isPath ? x::make_line<x::cmd_path>(x::command_kind::set, value)
                             : x::make_line<x::cmd_reg>(x::command_kind::set, value));
    }
    const std::vector<ItemRow> stored = c.fetchItems();
    std::printf("Scheduler items saved.\n");
    printItems(stored);
    return 0;
}

int runReset(const Args& args) {
    if (!args.empty())
        throw UsageError("reset takes no options");
    Connection c;
    c.connect();
    c.sendNow(x::make_request_line<x::cmd_request_reset>());
    std::printf("Scheduler settings reset.\n");
    printSettings(c.fetchSettings());
    return 0;
}

} // namespace

int runScheduler(const Args& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string sub = args[0];
    const Args rest(args.begin() + 1, args.end());
    try {
        if (sub == "show")
            return runShow(rest);
        if (sub == "set")
            return runSet(rest);
        if (sub == "items")
            return runItems(rest);
        if (sub == "reset")
            return runReset(rest);
        throw UsageError("unknown subcommand '" + sub + "'");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "stowbox-cli scheduler: %s\n\n%s", e.what(), kUsage);
        return 2;
    } catch (const Refused& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    } catch (const NoService& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 2;
    }
}

} // namespace sb::cli
