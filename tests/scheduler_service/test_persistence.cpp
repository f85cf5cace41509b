/*
 * Checks how scheduler settings are stored under XDG_CONFIG_HOME/stowbox: a fixed 20544-byte block
 * in scheduler.dat, plus CRLF text files for paths, registry keys and profiles. The fixture points
 * HOME and XDG_CONFIG_HOME into a fresh temporary folder, so each test starts with no saved
 * settings. Tests cover the byte layout, round trips through save_settings and load_settings,
 * tolerant reading of hand-edited files, items whose lines could not be read back unchanged, and
 * an output folder that fills its whole field.
 */
#include "scheduler_service/persistence.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using sb::test::readFile;
using sb::test::writeFile;

class Persistence : public ::testing::Test {
protected:
    sb::test::TempDir m_home;
    sb::test::ScopedEnv m_homeEnv{"HOME", m_home.str()};
    sb::test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_home.str("config")};
    std::string file(const std::string& name) { return m_home.str("config/stowbox/" + name); }
};

// The layout uses 32-bit little-endian ints: enable at 0, type at 4, start_hour at 8, start_minute
// at 12 (-2 is FE FF FF FF), hours at 16 (0x01020304 is 04 03 02 01), days at 20. Then come one
// byte per week day from 24, one byte per month day from 31 (day 31 at 61), and 10240 UTF-16 units
// of folder from 62. That ends at 62 + 20480 = 20542, where incremental sits, followed by one zero
// byte.
TEST_F(Persistence, FixedBlockHasTheStoredLayout) {
    x::scheduler_settings s;
    s.enable = true;
    s.type = 3;
    s.start_hour = 9;
    s.start_minute = -2;
    s.hours = 0x01020304;
    s.days = 100;
    s.week_days = {1, 0, 0, 0, 1, 0, 0};
    s.month_days[0] = 1;
    s.month_days[30] = 1;
    s.output_folder = "/srv/b\xC3\xA4";
    s.incremental = true;
    const auto b = sb::encodeSettingsBlock(s);
    ASSERT_EQ(b.size(), 20544u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1] | b[2] | b[3], 0);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(b[8], 9);
    EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 12, b.begin() + 16)),
              (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 16, b.begin() + 20)), (std::vector<std::uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(b[20], 100);
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[28], 1);
    EXPECT_EQ(b[31], 1);
    EXPECT_EQ(b[61], 1);
    // "/srv/bä" in UTF-16LE, then the terminator.
    const std::vector<std::uint8_t> folder = {'/', 0, 's', 0, 'r', 0, 'v', 0, '/', 0, 'b', 0, 0xE4, 0, 0, 0};
    EXPECT_EQ((std::vector<std::uint8_t>(b.begin() + 62, b.begin() + 78)), folder);
    EXPECT_EQ(b[20542], 1);
    EXPECT_EQ(b[20543], 0);

    x::scheduler_settings back;
    sb::decodeSettingsBlock(b.data(), b.size(), back);
    EXPECT_TRUE(back.fixed_equals(s));
}

TEST_F(Persistence, FirstStartCreatesTheFolderAndFindsNoSettings) {
    // settings_exist creates the settings folder as a side effect, even when it finds nothing.
    EXPECT_FALSE(sb::settings_exist());
    EXPECT_TRUE(std::filesystem::is_directory(m_home.str("config/stowbox")));
}

TEST_F(Persistence, SaveAndLoadGiveTheSameRecord) {
    x::scheduler_settings s;
    s.reset_fixed_to_defaults();
    s.enable = true;
    s.output_folder = "/srv/backups";
    // A bar inside a path survives because a line splits at its last bar. An empty item is written
    // as a lone "|".
    s.paths = {{"/home/u/Documents", "Custom item"}, {"/data/x|y", "App"}, {"", ""}};
    s.regs = {{{sb::HKEY_LOCAL_MACHINE, "SOFTWARE\\Foo"}, "Foo"}, {{sb::HKEY_CURRENT_USER, ""}, "Root"}};
    s.profiles = {"Mozilla Firefox", "A|B"};
    sb::save_settings(s);
    EXPECT_TRUE(sb::settings_exist());
    EXPECT_EQ(readFile(file("scheduler_path.dat")), "/home/u/Documents|Custom item\r\n/data/x|y|App\r\n|\r\n");
    // Each registry line is the root's full name, ";", the key path, "|" and the item name.
    EXPECT_EQ(readFile(file("scheduler_reg.dat")),
              "HKEY_LOCAL_MACHINE;SOFTWARE\\Foo|Foo\r\nHKEY_CURRENT_USER;|Root\r\n");
    EXPECT_EQ(readFile(file("scheduler_profile.dat")), "Mozilla Firefox\r\nA|B\r\n");
    EXPECT_EQ(std::filesystem::file_size(file("scheduler.dat")), 20544u);
    // Every entry in the folder must be a .dat file, so no temporary file is left behind after
    // saving.
    for (const auto& entry : std::filesystem::directory_iterator(m_home.str("config/stowbox")))
        EXPECT_EQ(entry.path().extension(), ".dat") << "temporary file left behind: " << entry.path();

    x::scheduler_settings back;
    sb::load_settings(back);
    EXPECT_TRUE(back.fixed_equals(s));
    EXPECT_EQ(back.paths, s.paths);
    EXPECT_EQ(back.regs, s.regs);
    EXPECT_EQ(back.profiles, s.profiles);
}

TEST_F(Persistence, LoadingToleratesWhatHandsAndOtherProgramsLeave) {
    x::scheduler_settings zero;
    // Saving empty settings first makes every file exist, so the writes below replace real files.
    sb::save_settings(zero);
    // A short block fills only what it has; lines may end with LF or nothing; empty lines are skipped.
    writeFile(file("scheduler.dat"), std::string("\x01\0\0\0\x02", 5));
    writeFile(file("scheduler_path.dat"), "C:\\Data|x|Custom item\r\n\r\n|\n\nno bar\r\nlast|L");
    // "HKLM" is not one of the accepted root names, and "Software|B" has no root, so only the
    // first line is kept.
    writeFile(file("scheduler_reg.dat"), "HKEY_LOCAL_MACHINE;SOFTWARE\\Foo|Foo\nHKLM;Software|A\nSoftware|B\n");
    x::scheduler_settings s;
    sb::load_settings(s);
    EXPECT_TRUE(s.enable);
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.hours, 0);
    EXPECT_EQ(s.paths, (std::vector<x::path_item>{{"C:\\Data|x", "Custom item"}, {"", ""}, {"", ""}, {"last", "L"}}));
    // Keys whose root is none of the five are skipped rather than read as HKEY_CURRENT_USER.
    ASSERT_EQ(s.regs.size(), 1u);
    EXPECT_EQ(s.regs[0].key, (sb::RegKeyRef{sb::HKEY_LOCAL_MACHINE, "SOFTWARE\\Foo"}));
}

// One item saved and loaded again: it comes back as it was, or, when its line could not be read back as the same
// item, it is neither written nor read as some other item.
struct RoundTripCase {
    std::string name;
    std::vector<x::path_item> paths;
    std::vector<x::reg_item> regs;
    // pathFile and regFile are the exact file contents expected after saving; comesBack false
    // means both lists load back empty.
    std::string pathFile; // as written
    std::string regFile;
    bool comesBack;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

// Roots that are zero or not a known handle are not written. A bar in a path or key path survives,
// since lines split at the last bar, but a bar in an item name would split wrongly, so those items
// are not written. A lone CR survives because only CR LF ends a line (App\r becomes "App\r\r\n").
// An LF inside a value would end the line early, so those items are not written either.
const RoundTripCase kRoundTrips[] = {
    {"RootZero", {}, {{{sb::HKEY_NULL, "Software\\X"}, "Bad"}}, "", "", false},
    {"UnknownRootHandle", {}, {{{static_cast<sb::HKEY>(0x1234), "X"}, "Bad"}}, "", "", false},
    {"BarInThePath", {{"/data/a|b", "App"}}, {}, "/data/a|b|App\r\n", "", true},
    {"BarInTheKeyPath", {}, {{{sb::HKEY_USERS, "S|1"}, "App"}}, "", "HKEY_USERS;S|1|App\r\n", true},
    {"BarInTheApplicationName", {{"/data/a", "App|B"}}, {{{sb::HKEY_CURRENT_USER, "X"}, "A|B"}}, "", "", false},
    {"CarriageReturnInValues",
     {{"/data/a\r", "App\r"}, {"/data/\rb", "\r"}},
     {{{sb::HKEY_LOCAL_MACHINE, "S\rX"}, "R\r"}},
     "/data/a\r|App\r\r\n/data/\rb|\r\r\n",
     "HKEY_LOCAL_MACHINE;S\rX|R\r\r\n",
     true},
    {"LineFeedInValues", {{"/data/a\nb", "App"}}, {{{sb::HKEY_CURRENT_USER, "X"}, "A\nB"}}, "", "", false},
};

class PersistenceRoundTrip : public Persistence, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PersistenceRoundTrip, SavedItemsReadBackAsWritten) {
    const RoundTripCase& c = GetParam();
    x::scheduler_settings s;
    s.paths = c.paths;
    s.regs = c.regs;
    sb::save_settings(s);
    EXPECT_EQ(readFile(file("scheduler_path.dat")), c.pathFile);
    EXPECT_EQ(readFile(file("scheduler_reg.dat")), c.regFile);
    x::scheduler_settings back;
    sb::load_settings(back);
    EXPECT_EQ(back.paths, c.comesBack ? c.paths : std::vector<x::path_item>{});
    EXPECT_EQ(back.regs, c.comesBack ? c.regs : std::vector<x::reg_item>{});
}

// The generator turns each case's name into the test name, so names must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Items, PersistenceRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Lines an earlier version or a hand wrote: an unknown root was saved as "(err)" and must not come back as
// HKEY_CURRENT_USER, nor must a root name that is none of the five.
TEST_F(Persistence, RegistryLinesWithAnUnknownRootAreSkipped) {
    // Saving empty settings first creates the other files, so only the registry file is
    // hand-written.
    sb::save_settings(x::scheduler_settings{});
    // Only the exact upper-case HKEY_CLASSES_ROOT line survives: "(err)", an unknown name, a
    // lower-case name and a line without ";" are all dropped.
    writeFile(file("scheduler_reg.dat"), "(err);|Bad\r\nHKEY_FOO;Software|Bad\r\nhkey_users;S|Bad\r\nnosemi|Bad\r\n"
                                         "HKEY_CLASSES_ROOT;.txt|Good\r\n");
    x::scheduler_settings s;
    sb::load_settings(s);
    EXPECT_EQ(s.regs, (std::vector<x::reg_item>{{{sb::HKEY_CLASSES_ROOT, ".txt"}, "Good"}}));
}

// An output folder field that fills all 10240 units has no terminator: it is cut to the 10239 units that fit.
TEST_F(Persistence, AnUnterminatedOutputFolderIsCutToTheAllowedLength) {
    x::scheduler_settings full;
    full.enable = true;
    auto block = sb::encodeSettingsBlock(full);
    // All 10240 units are filled with 'a', so no terminator fits. Decoding reports false and keeps
    // 10239 units.
    for (std::size_t i = 0; i < x::output_folder_units; ++i) {
        block[62 + 2 * i] = 'a';
        block[62 + 2 * i + 1] = 0;
    }
    x::scheduler_settings decoded;
    EXPECT_FALSE(sb::decodeSettingsBlock(block.data(), block.size(), decoded));
    EXPECT_EQ(decoded.output_folder, std::string(10239, 'a'));
    EXPECT_TRUE(x::output_folder_fits(decoded.output_folder));

    // A surrogate pair split by the cut leaves no half character behind.
    block[62 + 2 * 10238] = 0x3D;
    block[62 + 2 * 10238 + 1] = 0xD8;
    block[62 + 2 * 10239] = 0x00;
    block[62 + 2 * 10239 + 1] = 0xDE;
    EXPECT_FALSE(sb::decodeSettingsBlock(block.data(), block.size(), decoded));
    EXPECT_EQ(decoded.output_folder, std::string(10238, 'a'));

    // load_settings reading the same block from disk applies the same cut.
    writeFile(file("scheduler.dat"), std::string(block.begin(), block.end()));
    x::scheduler_settings loaded;
    sb::load_settings(loaded);
    EXPECT_TRUE(loaded.enable);
    EXPECT_EQ(loaded.output_folder, std::string(10238, 'a'));
    // Saved again, the folder now has its terminator and loads unchanged.
    sb::save_settings(loaded);
    x::scheduler_settings again;
    sb::load_settings(again);
    EXPECT_TRUE(again.fixed_equals(loaded));
}

TEST_F(Persistence, MissingTextFilesGiveEmptyLists) {
    x::scheduler_settings s;
    s.enable = true;
    sb::save_settings(s);
    // With the text files gone, loading gives empty lists while the block's fields still load.
    std::filesystem::remove(file("scheduler_path.dat"));
    std::filesystem::remove(file("scheduler_reg.dat"));
    // Settings saved before profile items existed have no file for them.
    std::filesystem::remove(file("scheduler_profile.dat"));
    x::scheduler_settings back;
    sb::load_settings(back);
    EXPECT_TRUE(back.enable);
    EXPECT_TRUE(back.paths.empty());
    EXPECT_TRUE(back.regs.empty());
    EXPECT_TRUE(back.profiles.empty());
}

TEST_F(Persistence, UnusableFolderFails) {
    // A file where the settings folder should be makes both finding a settings path and saving
    // throw runtime_error.
    writeFile(m_home.str("config/stowbox"), "a file where the folder should be");
    EXPECT_THROW(sb::settings_file_path("scheduler.dat"), std::runtime_error);
    EXPECT_THROW(sb::save_settings(x::scheduler_settings{}), std::runtime_error);
}

} // namespace
