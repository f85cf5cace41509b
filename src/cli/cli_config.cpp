// stowbox-cli config: the settings of Stowbox and Cofferview by name, with their defaults and what each does, so
// nobody has to know where in the registry a program keeps them.
//
//   config list            every setting: name, value, default, one line of help
//   config get NAME        the value the programs use now (the default when none is stored)
//   config set NAME VALUE  stores a value after checking it
//   config reset NAME      removes the stored value, so the default applies again
//
// Switches read and take on/off (yes/no, true/false, 1/0 too); numbers are checked against their range.
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/options.h"

#include "backup/auto_file_name.h"
#include "common/text.h"
#include "platform/registry.h"
#include "update/update_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sb::cli {

namespace {

constexpr const char* kFooter = "Exit status: 0 done, 1 the setting could not be written, 2 for a usage error.";

constexpr const char* kStowboxSettings = "Software\\Stowbox\\Stowbox\\Settings";
constexpr const char* kCofferviewOptions = "Software\\Cofferview\\Cofferview\\Options";

enum class Kind { Switch, Number, Text };

struct Setting {
    const char* name;
    const char* key; // below HKEY_CURRENT_USER
    const char* value;
    Kind kind;
    std::int64_t defaultNumber; // switches and numbers
    std::int64_t min, max;      // numbers
    const char* help;
};

// Text settings whose default is decided when the program is built take it from there (defaultText).
constexpr Setting kSettings[] = {
    {"associate", kStowboxSettings, "Associate", Kind::Switch, 1, 0, 1,
     "check and repair the .bk file association when Stowbox starts"},
    {"check-updates", kStowboxSettings, "CheckUpdates", Kind::Switch, 1, 0, 1,
     "look for a newer version when Stowbox starts"},
    {"ignore-desktop-ini", kStowboxSettings, "IgnoreDesktopIni", Kind::Switch, 1, 0, 1,
     "leave desktop.ini files out of backups"},
    {"hide-association-failed", kStowboxSettings, "DoNotShowAssFailed", Kind::Switch, 0, 0, 1,
     "no longer say so when the .bk file association cannot be written"},
    {"threads", kStowboxSettings, "Threads", Kind::Number, 0, 0, 64,
     "how many workers compress or decode at once; 0 for one per processor core"},
    {"script-timeout", kStowboxSettings, "ScriptTimeout", Kind::Number, 10, 1, 3600,
     "seconds one profile script may run before it is stopped"},
    {"script-memory-limit", kStowboxSettings, "ScriptMemoryLimit", Kind::Number, 128, 8, 4096,
     "MiB the profile scripts may use together"},
    {"update-info-url", kStowboxSettings, "UpdateInfoUrl", Kind::Text, 0, 0, 0,
     "where update checks read the newest version (https); empty: no update checks"},
    {"installer-url", kStowboxSettings, "InstallerUrl", Kind::Text, 0, 0, 0,
     "where an update's installer is downloaded from (https)"},
    {"copy-to", kStowboxSettings, "CopyTo", Kind::Text, 0, 0, 0,
     "where the backup wizard copies each archive and its log through rclone (REMOTE:PATH); empty: no copy"},
    {"auto-name", kAutoFileNameKey, "Gen", Kind::Switch, 0, 0, 1,
     "the backup wizard names new archives itself from the prefix, the time and the folder below"},
    {"auto-name-prefix-first", kAutoFileNameKey, "Before", Kind::Switch, 1, 0, 1,
     "automatic names put the prefix before the time (off: after it)"},
    {"auto-name-time-format", kAutoFileNameKey, "TimeType", Kind::Number, 0, 0, 1,
     "time in automatic names: 0 for 2024-03-05_14-05-09, 1 for 20240305_140509"},
    {"auto-name-prefix", kAutoFileNameKey, "Prefix", Kind::Text, 0, 0, 0, "the prefix of automatic names"},
    {"auto-name-folder", kAutoFileNameKey, "Folder", Kind::Text, 0, 0, 0, "the folder automatic names lead to"},
    {"viewer-erase-folders", kCofferviewOptions, "EraseDir", Kind::Switch, 0, 0, 1,
     "Cofferview empties a profile's folders before it restores them"},
    {"viewer-trash-replaced", kCofferviewOptions, "TrashReplaced", Kind::Switch, 1, 0, 1,
     "Cofferview moves a file to the trash before a restore replaces it"},
    {"viewer-restore-own-settings", kCofferviewOptions, "RestoreOwnSettings", Kind::Switch, 0, 0, 1,
     "restores bring back Stowbox's profile choices and custom items stored in the archive"},
    {"viewer-save-log", kCofferviewOptions, "SaveLog", Kind::Switch, 0, 0, 1,
     "Cofferview saves its log to the file below"},
    {"viewer-log-file", kCofferviewOptions, "LogFile", Kind::Text, 0, 0, 0,
     "the file Cofferview saves its log to; empty: restore.log in Stowbox's data folder"},
};

// Switches show "on" or "off" and numbers their decimal default. A Text setting's default is empty
// unless it is one of the two update addresses, whose defaults come from
// update::builtInAddresses(). The match is on the registry value name, so another text setting
// with a built-in default needs its value name tested here too.
std::string defaultText(const Setting& s) {
    switch (s.kind) {
    case Kind::Switch:
        return s.defaultNumber != 0 ? "on" : "off";
    case Kind::Number:
        return std::to_string(s.defaultNumber);
    case Kind::Text:
        break;
    }
    const update::UpdateSettings builtIn = update::builtInAddresses();
    if (std::string(s.value) == "UpdateInfoUrl")
        return builtIn.infoUrl;
    if (std::string(s.value) == "InstallerUrl")
        return builtIn.installerUrl;
    return {};
}

// The stored value as the programs read it: a missing value, or one of the wrong type, gives the default.
std::string currentText(const Setting& s) {
    // Failing to open the key, for example because it was never created, reads the same as a
    // missing value: the default.
    RegKey key;
    if (regOpenKey(HKEY_CURRENT_USER, s.key, key.put()) != ERROR_SUCCESS)
        return defaultText(s);
    if (s.kind == Kind::Text) {
        std::string text;
        return regGetString(key.get(), s.value, &text) == ERROR_SUCCESS ? text : defaultText(s);
    }
    // Switches and numbers are read only as DWORDs; a value stored under that name with another
    // type fails here and shows the default.
    std::uint32_t number = 0;
    if (regGetDword(key.get(), s.value, &number) != ERROR_SUCCESS)
        return defaultText(s);
    if (s.kind == Kind::Switch)
        return number != 0 ? "on" : "off";
    // Numbers are shown as signed 32-bit, so a stored 0xFFFFFFFF prints as -1. Stored values
    // outside min..max are shown as they are, not clamped.
    return std::to_string(static_cast<std::int32_t>(number));
}

// The number a switch or number setting takes from what the user typed; error says why not.
std::optional<std::uint32_t> parseNumber(const Setting& s, const std::string& typed, std::string* error) {
    // Switch words match without regard to case, through asciiLower: "ON", "Yes" and "TRUE" all
    // give 1. A switch's min and max are never checked, because only these eight words are
    // accepted.
    if (s.kind == Kind::Switch) {
        const std::string word = asciiLower(typed);
        for (const char* on : {"on", "yes", "true", "1"})
            if (word == on)
                return 1;
        for (const char* off : {"off", "no", "false", "0"})
            if (word == off)
                return 0;
        *error = "'" + typed + "' is no switch value; use on or off";
        return std::nullopt;
    }
    const std::string range = std::to_string(s.min) + " to " + std::to_string(s.max);
    // Only plain digits are accepted: a sign, a space or a leading "+" makes the text "not a whole
    // number", so a negative number fails here. The 10-digit cap means stoll always fits in int64
    // before the range check.
    if (typed.empty() || typed.size() > 10 ||
        !std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        *error = "'" + typed + "' is not a whole number from " + range;
        return std::nullopt;
    }
    const std::int64_t number = std::stoll(typed);
    // For example, "set threads 65" gives the range text "0 to 64" and the error "threads takes a
    // number from 0 to 64, not 65".
    if (number < s.min || number > s.max) {
        *error = std::string(s.name) + " takes a number from " + range + ", not " + typed;
        return std::nullopt;
    }
    // After the range check the value lies within min..max, and every bound in kSettings fits in
    // 32 bits.
    return static_cast<std::uint32_t>(number);
}

// The name must match exactly, case included. On a miss this reports the usage failure itself and
// returns nullptr, and runConfig then returns 2.
const Setting* find(const CLI::App& app, const std::string& name) {
    for (const Setting& s : kSettings)
        if (name == s.name)
            return &s;
    std::vector<std::string> names;
    for (const Setting& s : kSettings)
        names.emplace_back(s.name);
    std::string message = "there is no setting '" + name + "'";
    const std::vector<std::string> close = closeMatches(name, names);
    // Only the first of the close matches is offered.
    message += close.empty() ? " (see stowbox-cli config list)" : "; did you mean '" + close.front() + "'?";
    usageFailure(app, message);
    return nullptr;
}

// Reports a registry write failure with its text, and the platform's extra explanation when
// registryProblem has one. Returns exit status 1.
int failed(const char* what, LSTATUS status) {
    std::fprintf(stderr, "stowbox-cli config: %s: %s\n", what, registryFailureText(status).c_str());
    if (const std::string problem = registryProblem(); !problem.empty())
        std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
}

// The automatic file name is read value by value in a fixed order and a missing value ends the reading, so one
// value written alone could be ignored: the whole set is written first.
LSTATUS prepareGroup(const Setting& s) {
    if (std::string(s.key) != kAutoFileNameKey)
        return ERROR_SUCCESS;
    // Loading the group and saving it back writes every auto-name value as it currently reads, so
    // the single value written afterwards always joins a complete set. A failed save is reported
    // as ERROR_ACCESS_DENIED, whatever its cause.
    return AutoFileNameSettings::load_settings().save_settings() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Switch and number values are parsed first, so a bad value fails with a usage error before the
// registry is touched. Text values are stored as typed, without any check, and an empty text is
// stored too.
int store(const Setting& s, const std::string& typed, const CLI::App& app) {
    std::optional<std::uint32_t> number;
    if (s.kind != Kind::Text) {
        std::string error;
        number = parseNumber(s, typed, &error);
        if (!number)
            return usageFailure(app, error);
    }
    if (const LSTATUS status = prepareGroup(s); status != ERROR_SUCCESS)
        return failed(s.name, status);
    RegKey key;
    // regCreateKey also creates the key when it is missing, so the first set of a setting works.
    LSTATUS status = regCreateKey(HKEY_CURRENT_USER, s.key, key.put());
    if (status == ERROR_SUCCESS)
        status = number ? regSetDword(key.get(), s.value, *number) : regSetString(key.get(), s.value, typed);
    return status == ERROR_SUCCESS ? 0 : failed(s.name, status);
}

// An auto-name value cannot simply be deleted, since a missing value ends the group's reading.
// Reset stores the default through store instead. For the text values of this group the default is
// empty, so an empty string is stored.
int reset(const Setting& s, const CLI::App& app) {
    if (s.key == std::string(kAutoFileNameKey))
        return store(s, defaultText(s), app);
    RegKey key;
    // No key means nothing is stored, which already counts as reset.
    if (regOpenKey(HKEY_CURRENT_USER, s.key, key.put()) != ERROR_SUCCESS)
        return 0;
    const LSTATUS status = regDeleteValue(key.get(), s.value);
    // A value that is already absent counts as a successful reset.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? 0 : failed(s.name, status);
}

void printList(bool json) {
    if (json) {
        Json records = Json::array();
        for (const Setting& s : kSettings)
            records.push_back(
                Json{{"name", s.name}, {"value", currentText(s)}, {"default", defaultText(s)}, {"help", s.help}});
        std::fputs(jsonRecordLines(records).c_str(), stdout);
        return;
    }
    std::size_t nameWidth = 0, valueWidth = 0;
    std::vector<std::string> values;
    for (const Setting& s : kSettings) {
        values.push_back(currentText(s));
        nameWidth = std::max(nameWidth, std::string(s.name).size());
        valueWidth = std::max(valueWidth, values.back().size());
    }
    // Addresses can be long; they do not push every other line's help far to the right.
    valueWidth = std::min<std::size_t>(valueWidth, 8);
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        const Setting& s = kSettings[i];
        // An empty value prints as "" so its column is not blank, and an empty default prints as
        // "empty".
        const std::string value = values[i].empty() ? "\"\"" : values[i];
        const std::string fallback = defaultText(s);
        std::printf("%-*s  %-*s  %s (default: %s)\n", static_cast<int>(nameWidth), s.name, static_cast<int>(valueWidth),
                    value.c_str(), s.help, fallback.empty() ? "empty" : fallback.c_str());
    }
}

} // namespace

int runConfig(const Args& args) {
    auto app = makeApp("stowbox-cli config", "Shows and changes the settings of Stowbox and Cofferview.", kFooter);
    // Exactly one subcommand must be given.
    app->require_subcommand(1);
    bool json = false;
    CLI::App* list = app->add_subcommand("list", "prints every setting: name, value, what it does, its default");
    list->add_flag("--json", json, "print JSON for scripts");
    // name and value are shared by get, set and reset, since only one subcommand is parsed.
    std::string name, value;
    CLI::App* get = app->add_subcommand("get", "prints the value of one setting");
    get->add_option("NAME", name, "the setting, as 'list' names it")->required();
    CLI::App* set = app->add_subcommand("set", "stores a new value for a setting");
    set->add_option("NAME", name, "the setting, as 'list' names it")->required();
    set->add_option("VALUE", value, "on/off for a switch, a number, or a text")->required();
    CLI::App* resetCommand = app->add_subcommand("reset", "removes a stored value, so the default applies again");
    resetCommand->add_option("NAME", name, "the setting, as 'list' names it")->required();
    for (CLI::App* sub : {list, get, set, resetCommand})
        sub->set_version_flag("--version", app->version());
    if (const auto status = parseArgs(*app, args))
        return *status;

    if (list->parsed()) {
        printList(json);
        return 0;
    }
    // list has been handled above, so with one subcommand required, reset is what remains when
    // neither get nor set was parsed.
    CLI::App* used = get->parsed() ? get : set->parsed() ? set : resetCommand;
    const Setting* s = find(*used, name);
    if (!s)
        return 2;
    if (get->parsed()) {
        std::printf("%s\n", currentText(*s).c_str());
        return 0;
    }
    return set->parsed() ? store(*s, value, *set) : reset(*s, *resetCommand);
}

} // namespace sb::cli
