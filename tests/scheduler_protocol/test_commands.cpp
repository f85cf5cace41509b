/*
 * Checks the scheduler command protocol through its public calls. create_command turns a
 * "kind:name=value" line into a command object, save_to moves its value into a scheduler_settings
 * record, and to_string or make_line write a line back. The parametrized cases check that parsing
 * and writing round-trip. The plain tests pin down how value texts map to settings fields, which
 * inputs are ignored or throw, the order of the factory list, and how item texts split into path
 * or registry parts.
 */
#include "scheduler_protocol/commands.h"

#include <gtest/gtest.h>

namespace {

using x::command_kind;

// One protocol line with the kind, name and value it must split into; value is "" when the line
// has no "=".
struct LineCase {
    std::string line;
    command_kind kind;
    std::string name;
    std::string value;
};

class CommandLine : public ::testing::TestWithParam<LineCase> {};

// Every line reads back as its parts and is written again exactly as received.
TEST_P(CommandLine, ParsesAndWritesBack) {
    const LineCase& c = GetParam();
    const auto cmd = x::create_command(c.line);
    EXPECT_EQ(cmd->kind(), c.kind);
    EXPECT_EQ(cmd->name(), c.name);
    EXPECT_EQ(x::split_command_line(c.line).value, c.value);
    // The written line must equal the input byte for byte, so values such as "9:5" and "-3" come
    // back as received, without padding or correction.
    EXPECT_EQ(cmd->to_string(), c.line);
}

// The cases cover all three kinds, lines without "=" (empty value), and values holding ":", "|",
// ";" and backslashes.
INSTANTIATE_TEST_SUITE_P(
    Examples, CommandLine,
    ::testing::Values(LineCase{"set:scheduler_type=weekly", command_kind::set, "scheduler_type", "weekly"},
                      LineCase{"set:weekly=mon;fri;", command_kind::set, "weekly", "mon;fri;"},
                      LineCase{"set:monthly=0;14;", command_kind::set, "monthly", "0;14;"},
                      LineCase{"ret:start_time=9:5", command_kind::ret, "start_time", "9:5"},
                      LineCase{"set:enable=true", command_kind::set, "enable", "true"},
                      LineCase{"request:req_settings", command_kind::request, "req_settings", ""},
                      LineCase{"ret:path=C:\\Data\\Documents|Custom item", command_kind::ret, "path",
                               "C:\\Data\\Documents|Custom item"},
                      LineCase{"set:reg=HKEY_CURRENT_USER;Software\\Foo|Foo", command_kind::set, "reg",
                               "HKEY_CURRENT_USER;Software\\Foo|Foo"},
                      LineCase{"set:output_folder", command_kind::set, "output_folder", ""},
                      LineCase{"ret:start_time=10:30", command_kind::ret, "start_time", "10:30"},
                      LineCase{"set:weekly", command_kind::set, "weekly", ""},
                      LineCase{"request:req_end", command_kind::request, "req_end", ""},
                      LineCase{"ret:hourly=-3", command_kind::ret, "hourly", "-3"},
                      LineCase{"set:incremental=false", command_kind::set, "incremental", "false"}));

TEST(CommandValues, ExampleValuesReachTheSettings) {
    x::scheduler_settings s;
    x::create_command("set:scheduler_type=weekly")->save_to(s);
    // "weekly" stores type 2; the client test shows "daily" storing type 1.
    EXPECT_EQ(s.type, 2);
    x::create_command("set:weekly=mon;fri;")->save_to(s);
    // Day words map to indexes from Monday: "mon" is 0 and "fri" is 4.
    EXPECT_EQ(s.week_days, (std::array<std::uint8_t, 7>{1, 0, 0, 0, 1, 0, 0}));
    x::create_command("set:monthly=0;14;")->save_to(s);
    for (std::size_t i = 0; i < 31; ++i)
        EXPECT_EQ(s.month_days[i], i == 0 || i == 14 ? 1 : 0) << i;
    x::create_command("ret:start_time=10:30")->save_to(s);
    EXPECT_EQ(s.start_hour, 10);
    EXPECT_EQ(s.start_minute, 30);
    x::create_command("set:enable=true")->save_to(s);
    EXPECT_TRUE(s.enable);
    x::create_command("set:output_folder=/srv/backups")->save_to(s);
    EXPECT_EQ(s.output_folder, "/srv/backups");
    // A name without "=" clears output_folder rather than keeping the earlier value.
    x::create_command("set:output_folder")->save_to(s);
    EXPECT_EQ(s.output_folder, "");
}

TEST(CommandValues, EdgeCasesOfTheValueTexts) {
    x::scheduler_settings s;
    x::create_command("set:weekly=mon;thu;sun;")->save_to(s); // "thu" is not one of the day words
    // Unrecognized words are skipped and every flag not named is cleared, leaving only mon (0) and
    // sun (6).
    EXPECT_EQ(s.week_days, (std::array<std::uint8_t, 7>{1, 0, 0, 0, 0, 0, 1}));
    x::create_command("set:monthly=0;30;")->save_to(s);
    EXPECT_EQ(s.month_days[0], 1);
    EXPECT_EQ(s.month_days[30], 1);
    EXPECT_EQ(std::count(s.month_days.begin(), s.month_days.end(), 1), 2);

    s.enable = true;
    x::create_command("set:enable=TRUE")->save_to(s);
    // Value words are compared case-sensitively, so "TRUE" is not "true" and enable becomes false.
    EXPECT_FALSE(s.enable);
    const auto upper = x::create_command("SET:enable=true");
    // The kind word, by contrast, matches whatever its case.
    EXPECT_EQ(upper->kind(), command_kind::set);

    x::create_command("set:start_time=9.05")->save_to(s);
    // "9.05" has no colon, so hour and minute both fall to 0.
    EXPECT_EQ(s.start_hour, 0);
    EXPECT_EQ(s.start_minute, 0);
    x::create_command("set:start_time=99999999999:1")->save_to(s); // does not fit: no time
    EXPECT_EQ(s.start_hour, 0);

    x::create_command("set:hourly=  12abc")->save_to(s);
    // Leading spaces are skipped and digits are read up to the first non-digit; text with no
    // digits gives 0.
    EXPECT_EQ(s.hours, 12);
    x::create_command("set:hourly=abc")->save_to(s);
    EXPECT_EQ(s.hours, 0);
    x::create_command("set:daily=99999999999999")->save_to(s);
    // A number too large for int is clamped to INT32_MAX rather than wrapped.
    EXPECT_EQ(s.days, INT32_MAX);
}

TEST(CommandValues, MonthlyTokensOutsideTheMonthAreIgnored) {
    x::scheduler_settings s;
    x::create_command("set:monthly=31;5;400;99999999999999999999;")->save_to(s);
    // 31 and 400 lie outside indexes 0 to 30 and the 20-digit token overflows, so only 5 is set.
    EXPECT_EQ(std::count(s.month_days.begin(), s.month_days.end(), 1), 1);
    EXPECT_EQ(s.month_days[5], 1);
}

TEST(CommandValues, UnknownTypeWordLeavesTheSettingAlone) {
    x::scheduler_settings s;
    s.type = 3;
    const auto cmd = x::create_command("set:scheduler_type=yearly");
    cmd->save_to(s);
    EXPECT_EQ(s.type, 3);
    // The command's own text falls back to "hourly" even though the settings kept type 3.
    EXPECT_EQ(cmd->to_string(), "set:scheduler_type=hourly"); // a defined value, never garbage

    s.type = 7; // damaged settings file
    x::cmd_scheduler_type out;
    out.load_from(s);
    out.set_kind(command_kind::ret);
    // A type number outside the known range is written as "err".
    EXPECT_EQ(out.to_string(), "ret:scheduler_type=err");
}

TEST(CommandValues, EmptyFlagSetsAreWrittenWithoutValue) {
    x::scheduler_settings s;
    s.week_days.fill(1);
    const auto cmd = x::create_command("set:weekly");
    cmd->save_to(s);
    EXPECT_EQ(s.week_days, (std::array<std::uint8_t, 7>{}));
    // An all-clear flag set is written as the bare name, matching how "set:weekly" is parsed.
    EXPECT_EQ(x::make_line<x::cmd_weekly>(command_kind::set, s), "set:weekly");
    EXPECT_EQ(x::make_line<x::cmd_monthly>(command_kind::ret, s), "ret:monthly");
}

TEST(CommandValues, MonthlyIsWrittenAscending) {
    x::scheduler_settings s;
    s.month_days[30] = 1;
    s.month_days[0] = 1;
    // Flags are written in index order, whatever order they were set in.
    EXPECT_EQ(x::make_line<x::cmd_monthly>(command_kind::set, s), "set:monthly=0;30;");
    s.week_days = {0, 0, 0, 1, 0, 0, 0};
    // Index 3 writes "thr"; this is why "thu" is not recognized when parsed.
    EXPECT_EQ(x::make_line<x::cmd_weekly>(command_kind::set, s), "set:weekly=thr;");
}

TEST(CommandValues, RequestsAreWrittenWithoutValueWhateverTheirKindWas) {
    x::cmd_request_reset reset;
    EXPECT_EQ(reset.to_string(), "request:req_reset");
    const auto fromSet = x::create_command("set:req_end=something");
    EXPECT_EQ(fromSet->kind(), command_kind::set);
    fromSet->set_kind(command_kind::request);
    // Request commands never write a value, whatever was parsed, once their kind is request.
    EXPECT_EQ(fromSet->to_string(), "request:req_end");
    x::cmd_enable bad;
    bad.set_kind(static_cast<command_kind>(9));
    // A kind outside the enumeration is written as "err".
    EXPECT_EQ(bad.to_string(), "err:enable=false");
}

TEST(CommandValues, ValuesMayContainColonsAndEqualSigns) {
    // The line splits at its first ":" and first "=", so later colons and equal signs stay in the
    // value.
    const auto cmd = x::create_command("set:path=/data/a=b:c|x=y|Custom item");
    EXPECT_EQ(cmd->name(), "path");
    const auto& text = static_cast<const x::cmd_path&>(*cmd).value();
    EXPECT_EQ(text, "/data/a=b:c|x=y|Custom item");
    // A path item splits at the last "|", leaving earlier bars in the path.
    const x::path_item item = x::parse_path_item(text);
    EXPECT_EQ(item.path, "/data/a=b:c|x=y");
    EXPECT_EQ(item.app, "Custom item");

    x::scheduler_settings s;
    x::create_command("set:output_folder=/srv/a=1").get()->save_to(s);
    EXPECT_EQ(s.output_folder, "/srv/a=1");
}

TEST(CommandValues, ItemTextsSplitAtTheLastBar) {
    EXPECT_EQ(x::parse_path_item("C:\\a|b|Custom item"), (x::path_item{"C:\\a|b", "Custom item"}));
    // Text with no bar, or with an empty path or name, gives an empty item.
    EXPECT_EQ(x::parse_path_item("no bar"), (x::path_item{}));
    EXPECT_EQ(x::parse_path_item("|"), (x::path_item{}));

    // The root is the text before the first ";"; the key path runs from there to the last "|".
    const x::reg_item reg = x::parse_reg_item("HKEY_LOCAL_MACHINE;SOFTWARE\\Foo;Bar|Foo");
    EXPECT_EQ(reg.key.root, sb::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.key.path, "SOFTWARE\\Foo;Bar");
    EXPECT_EQ(reg.app, "Foo");
    // Abbreviations such as "HKLM" are not recognized and fall back to HKEY_CURRENT_USER.
    EXPECT_EQ(x::parse_reg_item("HKLM;Software|A").key.root, sb::HKEY_CURRENT_USER);
    const x::reg_item noSemicolon = x::parse_reg_item("Software|A");
    // Without any ";" the root is HKEY_NULL and the key path is empty.
    EXPECT_EQ(noSemicolon.key.root, sb::HKEY_NULL);
    EXPECT_EQ(noSemicolon.key.path, "");
    EXPECT_EQ(x::reg_item_text(reg), "HKEY_LOCAL_MACHINE;SOFTWARE\\Foo;Bar|Foo");
}

TEST(CommandValues, OutputFolderTooLongForTheFieldIsRefused) {
    x::scheduler_settings s;
    s.output_folder = "/keep";
    const std::string fits(10239, 'a');
    x::create_command("set:output_folder=" + fits)->save_to(s);
    EXPECT_EQ(s.output_folder, fits);
    // 10240 characters throw runtime_error and leave the earlier value in place; 10239 is the most
    // that fits.
    EXPECT_THROW(x::create_command("set:output_folder=" + std::string(10240, 'a'))->save_to(s), std::runtime_error);
    EXPECT_EQ(s.output_folder, fits);
    // Characters outside the basic plane take two units each.
    std::string wide;
    // 5120 four-byte characters count as 10240 units, one more than fits.
    for (int i = 0; i < 5120; ++i)
        wide += "\xF0\x9F\x98\x80";
    EXPECT_FALSE(x::output_folder_fits(wide));
}

TEST(CreateCommand, FailuresCarryTheirTexts) {
    const auto message = [](const std::string& line) {
        try {
            x::create_command(line);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    // An unknown name and a malformed line raise different messages.
    EXPECT_EQ(message("set:nosuch=1"), "Failed to create command from command-line string!");
    EXPECT_EQ(message("no colon here"), "Invalid command string, can not be analyzed!");
    // An empty kind or an empty name counts as a malformed line.
    EXPECT_EQ(message(":enable=true"), "Invalid command string, can not be analyzed!");
    EXPECT_EQ(message("set:"), "Invalid command string, can not be analyzed!");
    EXPECT_EQ(message(""), "Invalid command string, can not be analyzed!");
}

TEST(CreateCommand, FactoriesAreListedInLookupOrder) {
    std::vector<std::string> names;
    for (const auto& f : x::command_factories())
        names.push_back(f->name());
    // The list is fixed in this exact order; a new factory changes the expected list.
    EXPECT_EQ(names, (std::vector<std::string>{"scheduler_type", "start_time", "hourly", "daily", "weekly", "monthly",
                                               "enable", "req_settings", "req_items", "req_end", "req_clr_str",
                                               "req_end_str", "req_reset", "req_next_time", "path", "reg",
                                               "output_folder", "incremental", "profile"}));
}

TEST(CreateCommand, CarriageReturnStaysInTheValue) {
    const auto cmd = x::create_command("set:output_folder=/srv\r");
    x::scheduler_settings s;
    cmd->save_to(s);
    // A trailing carriage return is not stripped and reaches the setting.
    EXPECT_EQ(s.output_folder, "/srv\r");
}

TEST(SchedulerSettings, ResetGivesTheDefaultsAndKeepsTheLists) {
    x::scheduler_settings s;
    s.paths.push_back({"/a", "A"});
    s.enable = true;
    s.output_folder = "/x";
    // The scalar fields and flag arrays return to their defaults, with every day flag set, while
    // the path list is kept.
    s.reset_fixed_to_defaults();
    EXPECT_FALSE(s.enable);
    EXPECT_EQ(s.hours, 1);
    EXPECT_EQ(s.days, 1);
    EXPECT_EQ(std::count(s.week_days.begin(), s.week_days.end(), 1), 7);
    EXPECT_EQ(std::count(s.month_days.begin(), s.month_days.end(), 1), 31);
    EXPECT_EQ(s.output_folder, "");
    EXPECT_EQ(s.paths.size(), 1u);
}

} // namespace
