// stowbox-cli config, run as a real process against a registry folder of its own; what it writes is read back by
// the same readers the programs use.
#include "backup/auto_file_name.h"
#include "platform/settings.h"
#include "profiles/script_host.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sb::test {
namespace {

// Runs stowbox-cli config with the registry kept in a folder inside the test's own temporary
// folder.
class CliConfig : public ::testing::Test {
protected:
    // Takes the arguments by value so the binary and "config" can be put in front; WINEPREFIX is
    // given no value, and the process runs in the temporary folder.
    ProcessResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {STOWBOX_CLI, "config"});
        return runProcess(args, {{"STOWBOX_REGISTRY", folder}, {"WINEPREFIX", std::nullopt}}, dir.path());
    }
    // A set must succeed silently: exit 0 and an empty stdout. A failed ASSERT here ends only this
    // helper, not the calling test.
    void set(const std::string& name, const std::string& value) const {
        const ProcessResult r = cli({"set", name, value});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }

    TempDir dir;
    // Declared after dir, so dir already exists when this member is set up: members are built in
    // the order they are declared.
    std::string folder = dir.str("registry");
};

// A setting name and what get prints for it on a fresh registry.
struct DefaultCase {
    const char* name;
    const char* value; // what "get" prints with nothing stored
};

class CliConfigDefaults : public CliConfig, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(CliConfigDefaults, GetGivesTheDocumentedDefaultWhenNothingIsStored) {
    const ProcessResult r = cli({"get", GetParam().name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(GetParam().value) + "\n");
    EXPECT_EQ(r.err, "");
}

// The name generator drops the dashes because gtest test names allow only letters, digits and
// underscores, so "auto-name-folder" becomes "autonamefolder". That setting's default is empty, so
// get prints a bare newline.
INSTANTIATE_TEST_SUITE_P(Settings, CliConfigDefaults,
                         ::testing::Values(DefaultCase{"ignore-desktop-ini", "on"}, DefaultCase{"associate", "on"},
                                           DefaultCase{"hide-association-failed", "off"},
                                           DefaultCase{"script-timeout", "10"}, DefaultCase{"auto-name", "off"},
                                           DefaultCase{"viewer-trash-replaced", "on"},
                                           DefaultCase{"auto-name-folder", ""}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

// Stores one value first so that the list shows a stored value next to its default.
TEST_F(CliConfig, ListNamesEverySettingWithValueDefaultAndHelp) {
    set("threads", "3");
    const ProcessResult r = cli({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"ignore-desktop-ini", "leave desktop.ini files out of backups (default: on)",
                             "check-updates", "script-memory-limit", "viewer-log-file", "auto-name-prefix"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // The stored value, then the default.
    const std::size_t threads = r.out.find("threads");
    ASSERT_NE(threads, std::string::npos);
    // Cuts the row from "threads" up to the next newline; if no newline follows, npos minus the
    // start still reaches the end of the text.
    const std::string row = r.out.substr(threads, r.out.find('\n', threads) - threads);
    // Blanks on both sides make sure the 3 is a column of its own, not a digit inside another
    // number.
    EXPECT_NE(row.find(" 3 "), std::string::npos) << row;
    EXPECT_NE(row.find("(default: 0)"), std::string::npos) << row;

    const ProcessResult json = cli({"list", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // In the JSON form, fields come in the order name, value, default, help, and every value is a
    // string, the numbers too.
    EXPECT_NE(json.out.find(R"({"name": "threads", "value": "3", "default": "0", "help": )"), std::string::npos)
        << json.out;
}

// One setting, what is typed for it, and how the program that owns it reads it back.
struct StoreCase {
    const char* name;
    const char* typed;
    std::function<std::string()> read; // what the program that owns the setting reads
    const char* expected;
};

// Gives gtest a readable name for a failing case; the std::function member cannot be printed.
void PrintTo(const StoreCase& c, std::ostream* os) {
    *os << c.name << " " << c.typed;
}

class CliConfigStore : public CliConfig, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(CliConfigStore, TheOwningProgramReadsWhatSetStored) {
    const StoreCase& c = GetParam();
    set(c.name, c.typed);
    // Points this test process's own readers at the folder the CLI wrote to while the check runs.
    const ScopedEnv env("STOWBOX_REGISTRY", folder);
    EXPECT_EQ(c.read(), c.expected);
    const ProcessResult get = cli({"get", c.name});
    // get echoes what was typed, except that "no" reads back as "off", the form in which switch
    // values are shown.
    EXPECT_EQ(get.out, std::string(c.typed == std::string("no") ? "off" : c.typed) + "\n");
}

std::string settingsInt(const char* entry) {
    // The fallback of -1 lets a missing entry show up as "-1" instead of looking like a stored
    // value.
    return std::to_string(getProfileInt("Settings", entry, -1));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CliConfigStore,
    ::testing::Values(
        StoreCase{"ignore-desktop-ini", "no", [] { return settingsInt("IgnoreDesktopIni"); }, "0"},
        StoreCase{"threads", "5", [] { return std::to_string(workerThreadCount()); }, "5"},
        StoreCase{"script-memory-limit", "64",
                  [] { return std::to_string(ScriptLimits::fromSettings().memoryBytes >> 20); }, "64"},
        StoreCase{"copy-to", "offsite:stowbox", [] { return getProfileString("Settings", "CopyTo"); },
                  "offsite:stowbox"},
        StoreCase{"update-info-url", "https://example.org/v.txt",
                  [] { return getProfileString("Settings", "UpdateInfoUrl"); }, "https://example.org/v.txt"},
        // Written alone, the prefix still counts: the name settings are read in a fixed order and
        // a missing earlier value would end the reading.
        StoreCase{"auto-name-prefix", "Docs", [] { return AutoFileNameSettings::load_settings().prefix; }, "Docs"},
        StoreCase{"auto-name-time-format", "1",
                  [] { return std::to_string(AutoFileNameSettings::load_settings().time_type); }, "1"}));

// check-updates is on by default and auto-name-prefix is empty, so each reset is seen as a change
// away from the stored value.
TEST_F(CliConfig, ResetBringsBackTheDefault) {
    set("check-updates", "off");
    set("auto-name-prefix", "Docs");
    for (const char* name : {"check-updates", "auto-name-prefix"}) {
        const ProcessResult r = cli({"reset", name});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(cli({"get", "check-updates"}).out, "on\n");
    EXPECT_EQ(cli({"get", "auto-name-prefix"}).out, "\n");
}

struct RefusalCase {
    std::vector<std::string> args;
    const char* err;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    for (const std::string& a : c.args)
        *os << a << " ";
}

class CliConfigRefusals : public CliConfig, public ::testing::WithParamInterface<RefusalCase> {};

// Every refusal must exit with 2, print nothing on stdout and name the problem on stderr;
// afterwards both settings still read their defaults ("0" and "on"), which shows that nothing was
// stored.
TEST_P(CliConfigRefusals, WrongNamesAndValuesAreUsageErrorsThatStoreNothing) {
    const ProcessResult r = cli(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().err), std::string::npos) << r.err;
    EXPECT_EQ(cli({"get", "threads"}).out, "0\n");
    EXPECT_EQ(cli({"get", "ignore-desktop-ini"}).out, "on\n");
}

// 65 is one above the range 0 to 64; "-1" is refused earlier, as no whole number at all; the
// stored entry name IgnoreDesktopIni is not accepted in place of the setting name.
INSTANTIATE_TEST_SUITE_P(
    Settings, CliConfigRefusals,
    ::testing::Values(RefusalCase{{"set", "threads", "65"}, "threads takes a number from 0 to 64, not 65"},
                      RefusalCase{{"set", "threads", "-1"}, "'-1' is not a whole number from 0 to 64"},
                      RefusalCase{{"set", "ignore-desktop-ini", "maybe"}, "'maybe' is no switch value; use on or off"},
                      RefusalCase{{"get", "ignore-desktop"}, "did you mean 'ignore-desktop-ini'?"},
                      RefusalCase{{"set", "IgnoreDesktopIni", "0"}, "there is no setting 'IgnoreDesktopIni'"}));

} // namespace
} // namespace sb::test
