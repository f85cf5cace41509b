// stowbox-cli scheduler: shows and changes the scheduler service's settings and item list over the same
// local protocol the main program's scheduler pages use, with the same validation and the same lines.
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/options.h"

#include "backup/custom_items.h"
#include "common/text.h"
#include "profiles/catalogue.h"
#include "scheduler_protocol/item_list.h"
#include "scheduler_protocol/time_validation.h"
#include "scheduler_protocol/transport.h"
#include "scheduler_service/activator.h"
#include "scheduler_service/persistence.h"
#include "scheduler_service/run_state.h"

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

// The exit statuses listed here are the ones runScheduler maps: Refused gives 1 and NoService
// gives 2, while usage errors come from parseArgs and usageFailure.
constexpr const char* kFooter =
    "Talks to the scheduler service (stowboxsch) over its socket, $STOWBOX_SCHEDULER_SOCKET or\n"
    "$XDG_RUNTIME_DIR/stowbox/scheduler.sock; a service of another user is never talked to.\n"
    "Exit status: 0 done, 1 refused input, 2 usage error or no service.";

constexpr const char* kNoService =
    "Cannot establish connection to scheduler service, please make sure scheduler service is running!";
// The longest wait for the connect callback and for each reply. Past it a NoService is thrown,
// giving exit status 2.
constexpr auto kReplyWait = std::chrono::seconds(15);

// The labels printSettings shows, where Thursday is "Thr". runSet accepts "thr" as well as "thu"
// for index 3, so the printed form can be typed back.
constexpr const char* kDayLabels[] = {"Mon", "Tue", "Wed", "Thr", "Fri", "Sat", "Sun"};
// The weekdays as --weekly takes them and --json prints them.
constexpr const char* kDayWords[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
// Indexed by scheduler_settings::type: runSet stores 0 for hourly, 1 daily, 2 weekly and 3
// monthly. A value outside 0 to 3 prints as "(unknown)".
constexpr const char* kTypeLabels[] = {"Hourly", "Daily", "Weekly", "Monthly"};

// Thrown for input the command will not send; runScheduler turns it into exit status 1.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown when the service cannot be reached, does not answer in time or did not take a change;
// exit status 2.
struct NoService : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One row of the item list as it is printed.
struct ItemRow {
    // Printed as the first tab-separated field in text mode and as "kind" in JSON.
    const char* kind = "path"; // "path", "reg" or "profile"
    std::string item;
    std::string app;
};

// A registry item whose root is unknown is printed as the service sent it, with no application: its parts would
// suggest a key nobody chose.
std::vector<ItemRow> shownRows(const x::item_list& list) {
    std::vector<ItemRow> rows;
    for (const x::list_item& item : list.items()) {
        if (item.unknown_root_text)
            rows.push_back({"reg", *item.unknown_root_text, ""});
        else
            rows.push_back({item.is_profile ? "profile" : item.is_path ? "path" : "reg", item.item, item.app});
    }
    return rows;
}

// A line break would end the line that carries the text, and the service would read the rest as another
// command; an application name with "|" would be read back split at that "|".
void refuseUnsendable(const x::list_item& item) {
    if (item.unknown_root_text)
        throw Refused("The item list holds a registry item whose root is unknown ('" +
                      oneLine(*item.unknown_root_text) + "'); replace the list with --clear.");
    if (const auto problem = x::send_problem(item))
        throw Refused(oneLine(*problem));
}

// A client with its own I/O thread, as each scheduler page has.
class Connection {
public:
    // The members are built in declaration order. The work guard keeps run() from returning while
    // no request is pending, so the I/O thread stays alive for the whole Connection, and the
    // client is built last, on that io_context.
    Connection()
        : m_guard(boost::asio::make_work_guard(m_io))
        , m_thread([this] { m_io.run(); })
        , m_client(std::make_shared<x::client>(m_io)) {
        // Runs on the I/O thread. Only the end-of-list line completes a pending fetchItems; the
        // promise is then dropped, so a later end line with no fetch waiting is ignored.
        m_client->set_raw_line_callback([this](const std::string& line) {
            if (line == "request:req_end_str" && m_itemsDone) {
                m_itemsDone->set_value();
                m_itemsDone.reset();
            }
        });
    }

    // Throws NoService with the Time page's message when the service cannot be reached.
    void connect() {
        // The promise is held by shared_ptr so a callback that comes after the timeout still sets
        // a live promise. Both a refusal (false) and a timeout give NoService.
        auto connected = std::make_shared<std::promise<bool>>();
        m_client->connect([connected](bool ok) { connected->set_value(ok); });
        auto result = connected->get_future();
        if (result.wait_for(kReplyWait) != std::future_status::ready || !result.get())
            throw NoService(kNoService);
    }

    // As a page does when it goes: close the client, let the I/O thread run out of work, wait for it.
    ~Connection() {
        // The guard must be released before the join: while it is held, run() never returns and
        // join would block for ever.
        m_client->close();
        m_guard.reset();
        m_thread.join();
    }

    // The service's settings, in the transfer record.
    x::scheduler_settings fetchSettings() {
        // set_value throws future_error if the callback runs a second time, and that is swallowed.
        // The settings themselves are read afterwards from x::settings(), not passed to the
        // callback.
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

    x::item_list fetchItems() {
        auto rows = std::make_shared<x::item_list>();
        auto done = std::promise<void>();
        auto finished = done.get_future();
        // The promise is handed to the I/O thread by post before the request is sent. That way
        // m_itemsDone is set, and touched only on that thread, before the end line can arrive and
        // be handled by the raw line callback.
        boost::asio::post(m_io, [this, d = std::move(done)]() mutable { m_itemsDone.emplace(std::move(d)); });
        // Each received item is appended in arrival order. rows is shared so the callback can
        // still append if the wait times out first.
        m_client->request_items([rows](std::shared_ptr<x::command> cmd) { rows->append(x::received_item(*cmd)); });
        wait(std::move(finished));
        return *rows;
    }

    void sendNow(const std::string& line) {
        // Lines already sent stay applied, so a lost connection part way through can leave the
        // service with part of a change.
        if (!m_client->send_now(line))
            throw NoService("The connection to the scheduler service was lost; the change may be incomplete.");
    }

private:
    static void wait(std::future<void> f) {
        // Only readiness is checked; none of these futures carries a value.
        if (f.wait_for(kReplyWait) != std::future_status::ready)
            throw NoService("The scheduler service did not answer.");
    }

    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
    std::thread m_thread;
    std::shared_ptr<x::client> m_client;
    // Set only while fetchItems waits for the end of the list; posted and cleared on the I/O
    // thread.
    std::optional<std::promise<void>> m_itemsDone;
};
// The separator goes between parts: {"Mon", "Wed"} with " " gives "Mon Wed", and an empty vector
// gives "".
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
        // month_days is indexed from 0, so day d is at d - 1; flags at 0 and 14 print "Day 1, Day
        // 15".
        if (s.month_days[d - 1])
            days.push_back("Day " + std::to_string(d));
    }
    std::printf("Enable scheduler: %s\n", s.enable ? "yes" : "no");
    std::printf("Scheduler type: %s\n", s.type >= 0 && s.type <= 3 ? kTypeLabels[s.type] : "(unknown)");
    // The time is printed without zero padding, so 9:05 shows as "9:5"; --json's start_time has
    // the same form.
    std::printf("Start time: %d:%d\n", s.start_hour, s.start_minute);
    std::printf("Hourly: Every %d hours\n", s.hours);
    std::printf("Daily: Every %d days\n", s.days);
    std::printf("Weekly: %s\n", joined(weekdays, " ").c_str());
    std::printf("Monthly: %s\n", joined(days, ", ").c_str());
    // The same field names a folder for new archives or, when incremental, the single archive that
    // is updated; the label follows that flag.
    std::printf("%s: %s\n", s.incremental ? "Archive file" : "Output folder", s.output_folder.c_str());
    std::printf("Incremental backup: %s\n", s.incremental ? "yes" : "no");
}

void printItems(const std::vector<ItemRow>& rows) {
    std::printf("Items: %zu\n", rows.size());
    for (const auto& row : rows)
        std::printf("  %s\t%s\t%s\n", row.kind, oneLine(row.item).c_str(), oneLine(row.app).c_str());
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    // The appended comma ends the last piece. Spaces are dropped anywhere, and empty pieces are
    // skipped: "mon, ,wed" gives {"mon", "wed"}, and "1 5" gives {"15"}.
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

// What the service recorded about its runs, and when the next one falls due.
struct RunInfo {
    std::optional<RunState> state;
    std::string next;     // empty: none
    std::string nextNote; // why there is none
};

// The next run: as the service recorded it when that record is newer than its settings, else computed from the
// settings with the service's own timetable code (the service does the same at its next check).
RunInfo runInfo(const x::scheduler_settings& s) {
    RunInfo info;
    std::string statePath;
    std::string settingsPath;
    try {
        // If either path cannot be found, the exception is swallowed. An empty statePath then
        // leaves state unset, and last_write_time on an empty path sets e1, so the next run is
        // computed from the settings instead.
        statePath = runStatePath();
        settingsPath = settings_file_path("scheduler.dat");
    } catch (const std::exception&) {
    }
    if (!statePath.empty())
        info.state = loadRunState(statePath);
    // Disabled or unusable timetables are checked before the recorded next run, so a stale record
    // is never shown for them.
    if (!s.enable) {
        info.nextNote = "the scheduler is disabled";
        return info;
    }
    if (!timetable_usable(s)) {
        info.nextNote = "the timetable has no next run";
        return info;
    }
    std::error_code e1, e2;
    const auto stateTime = std::filesystem::last_write_time(statePath, e1);
    const auto settingsTime = std::filesystem::last_write_time(settingsPath, e2);
    // The recorded next run is used only if the state file's time could be read and either the
    // settings file's time could not be read or the state is not older. A settings change made
    // after the record was written makes the code compute the next run afresh.
    if (info.state && !info.state->nextRun.empty() && !e1 && (e2 || stateTime >= settingsTime)) {
        info.next = info.state->nextRun;
        return info;
    }
    try {
        // A throw from the timetable code is treated like no next time and ends in the same note.
        if (const auto activator = make_activator(s.type, s, localNow))
            if (const auto t = activator->next_time())
                info.next = localTimeString(*t);
    } catch (const std::exception&) {
    }
    if (info.next.empty())
        info.nextNote = "the timetable has no next run";
    return info;
}

void printRunInfo(const RunInfo& info) {
    if (info.state && !info.state->lastStart.empty()) {
        std::printf("Last run: %s\n", info.state->lastStart.c_str());
        std::printf("Last archive: %s\n", info.state->lastArchive.c_str());
        std::printf("Last result: %s\n", info.state->lastResult.c_str());
        if (!info.state->lastLog.empty())
            std::printf("Last log: %s\n", info.state->lastLog.c_str());
    } else {
        std::printf("Last run: never\n");
    }
    if (!info.next.empty())
        std::printf("Next run: %s\n", info.next.c_str());
    else
        std::printf("Next run: none (%s)\n", info.nextNote.c_str());
}

// Absent values become JSON null: an unknown type, last_run when there was no run, next_run when
// there is none. The reason in nextNote is not included. jsonLine prints the whole object on one
// line.
void printJson(const x::scheduler_settings& s, const RunInfo& info, const std::vector<ItemRow>& rows) {
    static const char* types[] = {"hourly", "daily", "weekly", "monthly"};
    Json week = Json::array();
    Json month = Json::array();
    for (std::size_t i = 0; i < 7; ++i)
        if (s.week_days[i])
            week.push_back(kDayWords[i]);
    for (int d = 1; d <= 31; ++d)
        if (s.month_days[d - 1])
            month.push_back(d);
    Json lastRun = nullptr;
    if (info.state && !info.state->lastStart.empty())
        lastRun = {{"time", info.state->lastStart},
                   {"archive", info.state->lastArchive},
                   {"log", info.state->lastLog},
                   {"result", info.state->lastResult}};
    Json items = Json::array();
    for (const auto& row : rows)
        items.push_back({{"kind", row.kind}, {"item", row.item}, {"app", row.app}});
    const Json out = {{"enable", s.enable},
                      {"type", s.type >= 0 && s.type <= 3 ? Json(types[s.type]) : Json()},
                      {"start_time", std::to_string(s.start_hour) + ":" + std::to_string(s.start_minute)},
                      {"hours", s.hours},
                      {"days", s.days},
                      {"weekly", std::move(week)},
                      {"monthly", std::move(month)},
                      {"output", s.output_folder},
                      {"incremental", s.incremental},
                      {"last_run", std::move(lastRun)},
                      {"next_run", info.next.empty() ? Json() : Json(info.next)},
                      {"items", std::move(items)}};
    std::fputs((jsonLine(out) + "\n").c_str(), stdout);
}

// The output must be usable before the service is told: a folder for new archives, or with --incremental the
// archive itself in a folder that exists.
void refuseUnusableOutput(const x::scheduler_settings& s) {
    if (const auto problem = x::output_problem(s.output_folder, s.incremental))
        throw Refused(*problem);
}

// The options of "set", as given.
struct SetOptions {
    // Each pair of opposite flags can leave the setting unchanged when neither is given;
    // runScheduler makes each pair exclusive.
    bool enable = false, disable = false, incremental = false, fresh = false;
    std::optional<int> hourly, daily;
    // The optionals tell "not given" from "given empty": --output "" clears the output folder,
    // while no --output keeps it.
    std::optional<std::string> weekly, monthly, start, output;
};

int runShow(bool json) {
    // Settings are fetched before items over the same connection; the run information is read
    // locally, not from the service.
    Connection c;
    c.connect();
    const x::scheduler_settings s = c.fetchSettings();
    const std::vector<ItemRow> rows = shownRows(c.fetchItems());
    const RunInfo info = runInfo(s);
    if (json) {
        printJson(s, info, rows);
        return 0;
    }
    printSettings(s);
    printRunInfo(info);
    printItems(rows);
    return 0;
}

int runSet(const CLI::App& app, const SetOptions& o) {
    std::optional<std::array<std::uint8_t, 7>> week;
    std::optional<std::array<std::uint8_t, 31>> month;
    // Every weekly and monthly token is checked before connecting, so a typing mistake reaches no
    // service. A weekday given twice only sets its flag again.
    if (o.weekly) {
        std::array<std::uint8_t, 7> flags{};
        for (const std::string& token : splitList(*o.weekly)) {
            const std::string w = asciiLower(token);
            bool found = false;
            for (std::size_t d = 0; d < 7; ++d) {
                if (w == kDayWords[d] || (d == 3 && w == "thr")) {
                    flags[d] = 1;
                    found = true;
                }
            }
            if (!found)
                return usageFailure(app, "unknown weekday '" + token + "' (use mon,tue,wed,thu,fri,sat,sun)");
        }
        week = flags;
    }
    if (o.monthly) {
        std::array<std::uint8_t, 31> flags{};
        // A sign and at most nine digits: the format is a usage error, and stoi cannot overflow. A
        // well-formed number outside 1 to 31, such as "0", "-3" or "32", is refused with the
        // page's message and exit status 1.
        static const boost::regex number("^[+-]?\\d{1,9}$");
        for (const std::string& token : splitList(*o.monthly)) {
            if (!boost::regex_match(token, number))
                return usageFailure(app, "--monthly needs whole numbers, not '" + token + "'");
            const int day = std::stoi(token);
            if (day < 1 || day > 31)
                throw Refused("Invalid day, please enter day between 1 and 31");
            flags[static_cast<std::size_t>(day - 1)] = 1;
        }
        month = flags;
    }
    // A line break would end the protocol line carrying the output and start another command, so
    // it is refused before connecting.
    if (o.output && o.output->find_first_of("\r\n") != std::string::npos)
        throw Refused(x::msg_output_line_break);

    Connection c;
    c.connect();
    x::scheduler_settings s = c.fetchSettings();
    // --enable stores true and --disable false; with neither, the service's current value stays.
    // --incremental and --new work the same way on the incremental flag.
    if (o.enable || o.disable)
        s.enable = o.enable;
    if (o.incremental || o.fresh)
        s.incremental = o.incremental;
    // At most one kind can be given because of the excludes in runScheduler. The kind given sets
    // both its type index and its own value; a kind not given keeps its stored value.
    if (o.hourly) {
        s.type = 0;
        s.hours = *o.hourly;
    } else if (o.daily) {
        s.type = 1;
        s.days = *o.daily;
    } else if (week) {
        s.type = 2;
        s.week_days = *week;
    } else if (month) {
        s.type = 3;
        s.month_days = *month;
    }
    if (o.output) {
        // The service runs in another folder: a relative path would name something else there.
        s.output_folder = o.output->empty() ? std::string() : std::filesystem::absolute(*o.output).string();
    }
    // The settings go through the same time page values the window uses, so --start is checked by
    // the same validate_time_page as a typed start time, with the same message.
    x::time_page_values page = x::time_page_from_settings(s);
    if (o.start)
        page.start_time = *o.start;
    if (const auto problem = x::validate_time_page(page))
        throw Refused(*problem);
    // A change of the output, or switching the scheduler on, needs an output that a run can use.
    if (o.output || o.incremental || o.fresh || o.enable)
        refuseUnusableOutput(s);
    // Only the validated page values are sent. Afterwards the settings are fetched again and
    // compared with fixed_equals, and a difference is reported as NoService, so "saved" is printed
    // only for settings the service took.
    const x::scheduler_settings wanted = x::settings_from_time_page(page);

    for (const std::string& line : x::time_page_lines(wanted))
        c.sendNow(line);

    const x::scheduler_settings stored = c.fetchSettings();
    if (!stored.fixed_equals(wanted))
        throw NoService("The scheduler service did not take the settings.");
    std::printf("Scheduler settings saved.\n");
    printSettings(stored);
    return 0;
}

int runItems(bool clear, bool custom, const std::vector<std::string>& profiles, const std::vector<std::string>& paths) {
    // Profiles and custom items are read before connecting, so a mistake there changes nothing.
    std::vector<x::list_item> additions;
    if (!profiles.empty()) {
        reloadCatalogue();
        // Named as everywhere else: the exact name, the name in any case when unambiguous, or the id.
        std::vector<std::pair<long long, std::string>> known;
        ProfileCatalogue::instance().for_each([&known](int id, const Profile& p) {
            known.emplace_back(id, p.name);
            return true;
        });
        for (const std::string& name : profiles) {
            std::string error;
            const auto id = chooseProfile(name, known, &error, false);
            if (!id)
                throw Refused(error);
            // Kept by name: each run expands it into what the profile holds that day.
            ProfileCatalogue::instance().for_each([&](int pid, const Profile& p) {
                if (pid != *id)
                    return true;
                additions.push_back(x::profile_item(p.name));
                return false;
            });
        }
    }
    if (custom) {
        CustomItems items;
        items.load();
        x::append_custom_items(additions, items);
    }
    // Paths are made absolute here, from the folder the command runs in, before they are sent.
    for (const std::string& path : paths)
        additions.push_back({true, std::filesystem::absolute(path).string(), x::custom_item_app});
    for (const auto& item : additions)
        refuseUnsendable(item);

    Connection c;
    c.connect();
    x::item_list list = c.fetchItems();
    // With neither --clear nor anything to add, the command only prints the list and changes
    // nothing.
    if (!clear && additions.empty()) {
        printItems(shownRows(list));
        return 0;
    }
    if (clear)
        list.clear();
    // Items already on the service's list are resent as well. An unsendable one there stops the
    // change unless --clear has emptied the list first.
    for (const auto& item : list.items())
        refuseUnsendable(item);
    for (auto& item : additions)
        list.add(std::move(item));
    // An empty list is refused, as the window refuses it, so --clear alone fails unless something
    // is added too.
    if (list.empty())
        throw Refused("Please add one item at least (--add-profile, --add-custom or --add-path)!");

    // The whole list is replaced, not just the additions, and is then fetched again so that what
    // is printed is what the service stored.
    for (const std::string& line : list.replace_lines())
        c.sendNow(line);
    const std::vector<ItemRow> stored = shownRows(c.fetchItems());
    std::printf("Scheduler items saved.\n");
    printItems(stored);
    return 0;
}

int runReset() {
    Connection c;
    c.connect();
    // Only the timetable is reset; the item list is left alone, as the reset help says. The
    // printed settings are fetched after the reset.
    c.sendNow(x::make_request_line<x::cmd_request_reset>());
    std::printf("Scheduler settings reset.\n");
    printSettings(c.fetchSettings());
    return 0;
}

} // namespace

int runScheduler(const Args& args) {
    auto app = makeApp("stowbox-cli scheduler",
                       "Shows and changes the scheduler service's timetable, output and item list.", kFooter);
    // Exactly one subcommand is required, so when show, set and items were not parsed, reset is
    // the one left.
    app->require_subcommand(1);

    bool json = false;
    CLI::App* show =
        app->add_subcommand("show", "prints the timetable, the output, the last and next run and the items");
    show->add_flag("--json", json, "print it as one JSON object, for scripts");

    SetOptions o;
    CLI::App* set = app->add_subcommand("set", "changes the timetable and the output");
    CLI::Option* enable = set->add_flag("--enable", o.enable, "switch the scheduler on");
    set->add_flag("--disable", o.disable, "switch the scheduler off")->excludes(enable);
    CLI::Option* hourly = set->add_option("--hourly", o.hourly, "every N hours (1 to 100)");
    CLI::Option* daily = set->add_option("--daily", o.daily, "every N days (1 to 100)");
    CLI::Option* weekly = set->add_option("--weekly", o.weekly, "on these weekdays: mon,tue,wed,thu,fri,sat,sun");
    CLI::Option* monthly = set->add_option("--monthly", o.monthly, "on these days of the month: 1..31, e.g. 1,15");
    const std::vector<CLI::Option*> kinds = {hourly, daily, weekly, monthly};
    // Each timetable kind excludes the other three, so runSet never sees two of them.
    for (CLI::Option* a : kinds)
        for (CLI::Option* b : kinds)
            if (a != b)
                a->excludes(b);
    set->add_option("--start", o.start, "the start time H:M (0:0 to 23:59)");
    set->add_option("--output", o.output,
                    "an existing folder for new archives, or with --incremental the archive itself");
    CLI::Option* incremental =
        set->add_flag("--incremental", o.incremental, "update one archive (the output) instead of new ones");
    set->add_flag("--new", o.fresh, "write a new time-stamped archive into the output folder each time")
        ->excludes(incremental);

    bool clear = false, custom = false;
    std::vector<std::string> profiles, paths;
    CLI::App* items = app->add_subcommand("items", "changes the item list (without options: prints it)");
    items->add_flag("--clear", clear, "start from an empty list");
    items
        ->add_option(
            "--add-profile", profiles,
            "add this profile by name: each run backs up what it holds that day (repeatable; its name, any case)")
        ->allow_extra_args(false);
    items->add_flag("--add-custom", custom, "add the custom items");
    items->add_option("--add-path", paths, "add this file or folder (repeatable)")->allow_extra_args(false);

    CLI::App* reset = app->add_subcommand("reset", "resets the timetable to its defaults (the item list stays)");
    // Each subcommand gets --version with the program's version, so it also works after a
    // subcommand name.
    for (CLI::App* sub : {show, set, items, reset})
        sub->set_version_flag("--version", app->version());
    if (const auto status = parseArgs(*app, args))
        return *status;

    // Only Refused and NoService are caught here; any other exception leaves runScheduler.
    try {
        if (show->parsed())
            return runShow(json);
        if (set->parsed())
            return runSet(*set, o);
        if (items->parsed())
            return runItems(clear, custom, profiles, paths);
        return runReset();
    } catch (const Refused& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    } catch (const NoService& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 2;
    }
}

} // namespace sb::cli
