// The command-line conventions of stowbox-cli and stowboxsch, run as real processes: option forms, help and
// version everywhere, "did you mean", exit codes, and what goes to stdout versus stderr.
#include "platform/settings.h"
#include "profiles/catalogue.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sb::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder with a home, a Lua script that declares two profiles (the first
// covering the notes folder), and an archive backed up from that home without custom items.
class CliOptions : public ::testing::Test {
protected:
    CliOptions() {
        // 1536 bytes is exactly 1.5 KiB (1536 / 1024), which the human-readable cases expect.
        writeFile(home() / "notes/todo.txt", std::string(1536, 'x'));
        writeFile(home() / ".config/stowbox/scripts/notes.lua",
                  "local id = profile_add('Git', 'notes', '') path_add(id, '%USERPROFILE%/notes')\n"
                  "profile_add('Mozilla Firefox', 'browser', '')\n");
        // EXPECT rather than ASSERT, so a failed backup is reported while the test body still
        // runs.
        const ProcessResult backup = cli({"backup", "--no-custom", archive()});
        EXPECT_EQ(backup.status, 0) << backup.err;
    }
    fs::path home() const { return dir.path() / "home"; }
    std::string archive() const { return dir.str("a.bk"); }
    ProcessResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), STOWBOX_CLI);
        return run(args);
    }
    ProcessResult run(const std::vector<std::string>& argv) const {
        // The home is the test's own, the XDG variables and WINEPREFIX get no value, the data
        // folder is empty and the registry lives in the temporary folder; the scheduler socket is
        // a path that nothing here creates. Every process runs in the scratch folder.
        return runProcess(argv,
                          {{"HOME", home().string()},
                           {"XDG_CONFIG_HOME", std::nullopt},
                           {"XDG_DATA_HOME", std::nullopt},
                           {"STOWBOX_DATA_DIR", ""},
                           {"STOWBOX_REGISTRY", dir.str("registry")},
                           {"WINEPREFIX", std::nullopt},
                           {"STOWBOX_SCHEDULER_SOCKET", dir.str("no-service.sock")}},
                          dir.path() / "scratch");
    }

    TempDir dir;
};

// A path that is listed already is refused (however it is written); one that does not exist is added with a
// warning, since it may be made later.
TEST_F(CliOptions, CustomAddPathWarnsAboutMissingPathsAndRefusesDuplicates) {
    const std::string notes = (home() / "notes").string();
    ProcessResult r = cli({"custom", "add-path", notes});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Three spellings of one folder: plain, with a trailing slash, and through "..". Each is
    // refused with exit 2.
    for (const std::string& again : {notes, notes + "/", (home() / "notes/../notes").string()}) {
        r = cli({"custom", "add-path", again});
        EXPECT_EQ(r.status, 2) << again;
        EXPECT_NE(r.err.find("is a custom item already (see 'list')"), std::string::npos) << r.err;
    }
    const std::string later = (home() / "later").string();
    // A path that does not exist still exits 0; only stderr carries the warning.
    r = cli({"custom", "add-path", later});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: '" + later + "' does not exist (yet); it is added anyway"), std::string::npos)
        << r.err;
    EXPECT_EQ(cli({"custom", "add-reg", "HKCU\\Software\\X"}).status, 0);
    // HKCU and HKEY_CURRENT_USER name the same root, so the second add is refused as a duplicate.
    r = cli({"custom", "add-reg", "HKEY_CURRENT_USER\\Software\\X"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is a custom item already"), std::string::npos) << r.err;
    // Items are numbered from 1 in the order they were added; a registry item is shown with its
    // root spelled out and a semicolon between the root and the subkey.
    EXPECT_EQ(cli({"custom", "list"}).out,
              "1\tPath\t" + notes + "\n2\tPath\t" + later + "\n3\tRegistry\tHKEY_CURRENT_USER;Software\\X\n");
}

// One command line, its exit status, and a text that stdout and stderr must each contain, or an
// empty text if that stream must stay empty.
struct OptionCase {
    const char* name;
    std::vector<std::string> args; // "ARCHIVE" stands for the test's archive
    int status;
    std::string out; // stdout holds this ("" = stdout is empty)
    std::string err; // stderr holds this ("" = stderr is empty)
};

// Makes gtest name a failing case by its name instead of dumping its members.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class CliOptionTable : public CliOptions, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CliOptionTable, ExitsPrintsAndComplainsAsExpected) {
    const OptionCase& c = GetParam();
    std::vector<std::string> args = c.args;
    // Only whole arguments are replaced: ARCHIVE becomes the fixture's archive, and
    // --target-root=HERE becomes a folder in the temporary folder.
    for (std::string& arg : args) {
        if (arg == "ARCHIVE")
            arg = archive();
        else if (arg == "--target-root=HERE")
            arg = "--target-root=" + dir.str("restored");
    }
    const ProcessResult r =
        !args.empty() && args.front() == "stowboxsch" ? run({STOWBOX_SCHEDULER_EXE, args.back()}) : cli(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // An empty expectation requires an empty stream; otherwise the stream only has to contain the
    // text.
    if (c.out.empty())
        EXPECT_EQ(r.out, "");
    else
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// Every program names itself, then the one version of the project.
const std::string kVersion = "stowbox-cli 1.251\n";

// list accepts a profile by number, as ProfileById shows, while the commands that choose catalogue
// profiles refuse numbers. After "--", "--json" is read as an archive name.
// ProfilesEnableWithDetails is refused with a message about what --details excludes.
INSTANTIATE_TEST_SUITE_P(
    Forms, CliOptionTable,
    ::testing::Values(
        OptionCase{"Version", {"--version"}, 0, kVersion, ""}, OptionCase{"Help", {"--help"}, 0, "custom", ""},
        OptionCase{"ShortHelp", {"-h"}, 0, "scheduler", ""},
        OptionCase{"NoCommand", {}, 2, "", "A subcommand is required"},
        OptionCase{"MistypedCommand", {"bakup", "ARCHIVE"}, 2, "", "Did you mean 'backup'"},
        OptionCase{"CommandHelp", {"list", "--help"}, 0, "--profile", ""},
        OptionCase{"CommandVersion", {"restore", "--version"}, 0, kVersion, ""},
        OptionCase{"SubcommandVersion", {"custom", "list", "--version"}, 0, kVersion, ""},
        OptionCase{"MistypedOption", {"list", "--proflie", "Git", "ARCHIVE"}, 2, "", "Did you mean '--profile'"},
        OptionCase{"MissingArchive", {"list"}, 2, "", "ARCHIVE is required"},
        OptionCase{"TwoArchives", {"list", "ARCHIVE", "ARCHIVE"}, 2, "", "not expected"},
        OptionCase{"OptionEqualsValue", {"list", "--profile=Git", "ARCHIVE"}, 0, "todo.txt", ""},
        OptionCase{"OptionSpaceValue", {"list", "--profile", "Git", "ARCHIVE"}, 0, "File\t1536\tGit\t", ""},
        OptionCase{"ProfileAnyCase", {"list", "--profile", "gIT", "ARCHIVE"}, 0, "todo.txt", ""},
        OptionCase{"ProfileById", {"list", "--profile", "1", "ARCHIVE"}, 0, "todo.txt", ""},
        OptionCase{"ProfileUnknownListsCloseMatches",
                   {"list", "--profile", "Gti", "ARCHIVE"},
                   2,
                   "",
                   "no profile is called 'Gti'; did you mean 'Git'?"},
        OptionCase{"HumanSizes", {"list", "-H", "ARCHIVE"}, 0, "File\t1.5 KiB\tGit\t", ""},
        OptionCase{
            "Json", {"list", "--json", "ARCHIVE"}, 0, "{\"kind\": \"File\", \"size\": 1536, \"profile\": \"Git\"", ""},
        OptionCase{"DoubleDashEndsOptions", {"list", "--", "--json"}, 2, "", "No such archive: --json"},
        OptionCase{"RestoreDryRun",
                   {"restore", "--dry-run", "--profile=git", "--target-root=HERE", "ARCHIVE"},
                   0,
                   "Would create file",
                   ""},
        OptionCase{"RestoreUnknownProfile",
                   {"restore", "--profile", "Firefox", "ARCHIVE"},
                   2,
                   "",
                   "did you mean 'Mozilla Firefox'?"},
        OptionCase{"ProfilesEnableAnyCase", {"profiles", "--enable", "git"}, 0, "", ""},
        OptionCase{
            "ProfilesEnableUnknown", {"profiles", "--enable", "firefox"}, 2, "", "did you mean 'Mozilla Firefox'?"},
        OptionCase{"ProfilesEnableWithDetails", {"profiles", "--enable=Git", "--details"}, 2, "", "excludes"},
        OptionCase{"ProfilesJson", {"profiles", "--json"}, 0, "{\"id\": 1, \"enabled\": true, \"name\": \"Git\"", ""},
        OptionCase{"ProfilesHumanCounts", {"profiles", "--count", "-H"}, 0, "1\ton\tGit\tnotes\t0\t1\t1.5 KiB\n", ""},
        OptionCase{"CustomNeedsAnAction", {"custom"}, 2, "", "A subcommand is required"},
        OptionCase{"CustomMistypedAction", {"custom", "lst"}, 2, "", "Did you mean 'list'"},
        OptionCase{"CustomRemoveMissing", {"custom", "remove", "3"}, 2, "", "there is no custom item 3"},
        OptionCase{"CustomRemoveNotANumber", {"custom", "remove", "x"}, 2, "", "Could not convert"},
        OptionCase{"CustomBadRoot", {"custom", "add-reg", "HKXY\\Software"}, 2, "", "unknown root key"},
        OptionCase{"SchedulerServiceHelp", {"stowboxsch", "--help"}, 0, "install", ""},
        OptionCase{"SchedulerServiceVersion", {"stowboxsch", "--version"}, 0, "stowboxsch 1.251\n", ""},
        OptionCase{"SchedulerServiceOtherWord", {"stowboxsch", "whatever"}, 0, "", ""}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST_F(CliOptions, DisableTurnsProfilesOffAndKeepsTheOthers) {
    // Names are matched in any case, so "GIT" turns off Git.
    EXPECT_EQ(cli({"profiles", "--disable", "GIT"}).status, 0);
    EXPECT_EQ(cli({"profiles"}).out, "1\toff\tGit\tnotes\n2\ton\tMozilla Firefox\tbrowser\n");
    // Mozilla Firefox is now the only profile still on, so disabling it is refused with exit 2.
    const ProcessResult last = cli({"profiles", "--disable", "mozilla firefox"});
    EXPECT_EQ(last.status, 2);
    EXPECT_NE(last.err.find("at least one profile must stay enabled"), std::string::npos) << last.err;
    // --enable takes several names at once and turns both back on.
    EXPECT_EQ(cli({"profiles", "--enable", "git", "Mozilla Firefox"}).status, 0);
    EXPECT_EQ(cli({"profiles"}).out, "1\ton\tGit\tnotes\n2\ton\tMozilla Firefox\tbrowser\n");
}

// Profile numbers are positions in today's list, so every command that picks catalogue profiles refuses them
// and changes nothing; a profile really named by digits is still found by its name.
TEST_F(CliOptions, CatalogueProfilesAreChosenByNameNeverByNumber) {
    // Git is turned off first, so that the saved list differs from the defaults and any change
    // made by a refused command would show.
    ASSERT_EQ(cli({"profiles", "--disable", "Git"}).status, 0);
    const std::string before = cli({"profiles"}).out;
    // Each command gets a bare number where a profile goes. Each must fail with the number message
    // and leave the profile list as it was, and the backup must not write its archive.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"profiles", "--enable", "1"},
                                                 {"profiles", "--disable", "2"},
                                                 {"backup", "--profile", "1", dir.str("b.bk")},
                                                 {"scheduler", "items", "--add-profile", "1"}}) {
        const ProcessResult r = cli(args);
        EXPECT_NE(r.status, 0) << args[0] << " " << args[1] << r.out << r.err;
        EXPECT_NE(r.err.find("is a number, not a profile name"), std::string::npos) << r.err;
        EXPECT_EQ(cli({"profiles"}).out, before);
    }
    EXPECT_FALSE(fs::exists(dir.str("b.bk")));
    // A script that declares a profile whose name is all digits; enabling "2048" works because the
    // text matches that name, and the new profile is listed third.
    writeFile(home() / ".config/stowbox/scripts/zz_digits.lua", "profile_add('2048', 'a game', '')\n");
    EXPECT_EQ(cli({"profiles", "--enable", "2048"}).status, 0);
    EXPECT_EQ(cli({"profiles"}).out, "1\toff\tGit\tnotes\n2\toff\tMozilla Firefox\tbrowser\n3\ton\t2048\ta game\n");
}

// A program configured after the user's last choice gets a profile that is on (unless it is off until
// enabled) and marked new until the next choice; a list saved before the record of known names existed keeps
// meaning what it meant, so there the newcomer stays off.
TEST_F(CliOptions, ProfilesThatAppearAfterAChoiceAreOnAndNew) {
    // A choice is made first, so the profiles that appear afterwards count as arriving after the
    // user's last choice.
    ASSERT_EQ(cli({"profiles", "--disable", "Mozilla Firefox"}).status, 0);
    // Two newcomers: kitty, and Shell history, which is marked off until enabled.
    writeFile(home() / ".config/stowbox/scripts/zz_kitty.lua",
              "profile_add('kitty', 'terminal', '')\n"
              "profile_off_by_default(profile_add('Shell history', 'commands', ''))\n");
    // kitty comes in on and Shell history off; the JSON below shows both of them as new, while Git
    // is not.
    EXPECT_EQ(cli({"profiles"}).out, "1\ton\tGit\tnotes\n2\toff\tMozilla Firefox\tbrowser\n3\ton\tkitty\tterminal\n"
                                     "4\toff\tShell history\tcommands\n");
    const std::string json = cli({"profiles", "--json"}).out;
    EXPECT_NE(json.find("\"name\": \"Git\", \"description\": \"notes\", \"new\": false}"), std::string::npos) << json;
    EXPECT_NE(
        json.find("\"id\": 3, \"enabled\": true, \"name\": \"kitty\", \"description\": \"terminal\", \"new\": true}"),
        std::string::npos)
        << json;
    EXPECT_NE(json.find("\"id\": 4, \"enabled\": false, \"name\": \"Shell history\", \"description\": \"commands\", "
                        "\"new\": true}"),
              std::string::npos)
        << json;

    // The next choice makes them known: kitty stays on as chosen, and is no longer new.
    ASSERT_EQ(cli({"profiles", "--disable", "Git"}).status, 0);
    // The statuses stay the same after the next choice; only the "new" mark goes away.
    EXPECT_EQ(cli({"profiles"}).out, "1\toff\tGit\tnotes\n2\toff\tMozilla Firefox\tbrowser\n3\ton\tkitty\tterminal\n"
                                     "4\toff\tShell history\tcommands\n");
    EXPECT_EQ(cli({"profiles", "--json"}).out.find("\"new\": true"), std::string::npos);

    // A list an older version saved names what is on and nothing else.
    {
        // Points this process's settings writer at the CLI's registry only for this block; the old
        // value comes back when registry goes out of scope.
        ScopedEnv registry("STOWBOX_REGISTRY", dir.str("registry"));
        // Writes the enabled list directly, without any record of known names, as an older version
        // would have saved it.
        ASSERT_EQ(saveNumberedList(HKEY_CURRENT_USER, kEnabledProfilesKey, {"Git"}), ERROR_SUCCESS);
    }
    // With that list, only Git is on, the newcomers stay off, and no profile is marked new.
    EXPECT_EQ(cli({"profiles"}).out, "1\ton\tGit\tnotes\n2\toff\tMozilla Firefox\tbrowser\n3\toff\tkitty\tterminal\n"
                                     "4\toff\tShell history\tcommands\n");
    EXPECT_EQ(cli({"profiles", "--json"}).out.find("\"new\": true"), std::string::npos);
}

TEST_F(CliOptions, CustomItemsAreListedAddedRemovedAndCleared) {
    EXPECT_EQ(cli({"custom", "add-path", home().string() + "/notes"}).status, 0);
    const ProcessResult added = cli({"custom", "add-reg", "hkcu\\Software\\Example"});
    EXPECT_EQ(added.status, 0) << added.err;
    // A path that does not exist yet is kept, with a warning on stderr.
    const ProcessResult missing = cli({"custom", "add-path", "--", dir.str("missing")});
    EXPECT_EQ(missing.status, 0);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
    EXPECT_EQ(cli({"custom", "list"}).out, "1\tPath\t" + home().string() + "/notes\n2\tPath\t" + dir.str("missing") +
                                               "\n3\tRegistry\tHKEY_CURRENT_USER;Software\\Example\n");
    // Removing item 2 renumbers the items after it, so the registry item becomes 2 and the next
    // "remove 2" takes it away.
    EXPECT_EQ(cli({"custom", "remove", "2"}).status, 0);
    EXPECT_EQ(cli({"custom", "list"}).out,
              "1\tPath\t" + home().string() + "/notes\n2\tRegistry\tHKEY_CURRENT_USER;Software\\Example\n");
    EXPECT_EQ(cli({"custom", "remove", "2"}).status, 0);
    EXPECT_EQ(cli({"custom", "list"}).out, "1\tPath\t" + home().string() + "/notes\n");
    // After a clear, list prints nothing at all, not even a heading.
    EXPECT_EQ(cli({"custom", "clear"}).status, 0);
    EXPECT_EQ(cli({"custom", "list"}).out, "");
}

} // namespace
} // namespace sb::test
