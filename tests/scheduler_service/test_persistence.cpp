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
    EXPECT_FALSE(sb::settings_exist());
    EXPECT_TRUE(std::filesystem::is_directory(m_home.str("config/stowbox")));
}

TEST_F(Persistence, SaveAndLoadGiveTheSameRecord) {
    x::scheduler_settings s;
    s.reset_fixed_to_defaults();
    s.enable = true;
    s.output_folder = "/srv/backups";
    s.paths = {{"/home/u/Documents", "Custom item"}, {"/data/x|y", "App"}, {"", ""}};
    s.regs = {{{sb::HKEY_LOCAL_MACHINE, "SOFTWARE\\Foo"}, "Foo"}, {{sb::HKEY_CURRENT_USER, ""}, "Root"}};
    sb::save_settings(s);
    EXPECT_TRUE(sb::settings_exist());
    EXPECT_EQ(readFile(file("scheduler_path.dat")), "/home/u/Documents|Custom item\r\n/data/x|y|App\r\n|\r\n");
    EXPECT_EQ(readFile(file("scheduler_reg.dat")),
              "HKEY_LOCAL_MACHINE;SOFTWARE\\Foo|Foo\r\nHKEY_CURRENT_USER;|Root\r\n");
    EXPECT_EQ(std::filesystem::file_size(file("scheduler.dat")), 20544u);
    for (const auto& entry : std::filesystem::directory_iterator(m_home.str("config/stowbox")))
        EXPECT_EQ(entry.path().extension(), ".dat") << "temporary file left behind: " << entry.path();

    x::scheduler_settings back;
    sb::load_settings(back);
    EXPECT_TRUE(back.fixed_equals(s));
    EXPECT_EQ(back.paths, s.paths);
    EXPECT_EQ(back.regs, s.regs);
}

TEST_F(Persistence, LoadingToleratesWhatHandsAndOtherProgramsLeave) {
    x::scheduler_settings zero;
    sb::save_settings(zero);
    // A short block fills only what it has; lines may end with LF or nothing; empty lines are skipped.
    writeFile(file("scheduler.dat"), std::string("\x01\0\0\0\x02", 5));
    writeFile(file("scheduler_path.dat"), "C:\\Data|x|Custom item\r\n\r\n|\n\nno bar\r\nlast|L");
    writeFile(file("scheduler_reg.dat"), "HKEY_LOCAL_MACHINE;SOFTWARE\\Foo|Foo\nHKLM;Software|A\nSoftware|B\n");
    x::scheduler_settings s;
    sb::load_settings(s);
    EXPECT_TRUE(s.enable);
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.hours, 0);
    EXPECT_EQ(s.paths, (std::vector<x::path_item>{{"C:\\Data|x", "Custom item"}, {"", ""}, {"", ""}, {"last", "L"}}));
    ASSERT_EQ(s.regs.size(), 3u);
    EXPECT_EQ(s.regs[0].key, (sb::RegKeyRef{sb::HKEY_LOCAL_MACHINE, "SOFTWARE\\Foo"}));
    EXPECT_EQ(s.regs[1].key.root, sb::HKEY_CURRENT_USER);
    EXPECT_EQ(s.regs[2].key, (sb::RegKeyRef{sb::HKEY_NULL, ""}));
}

TEST_F(Persistence, MissingTextFilesGiveEmptyLists) {
    x::scheduler_settings s;
    s.enable = true;
    sb::save_settings(s);
    std::filesystem::remove(file("scheduler_path.dat"));
    std::filesystem::remove(file("scheduler_reg.dat"));
    x::scheduler_settings back;
    sb::load_settings(back);
    EXPECT_TRUE(back.enable);
    EXPECT_TRUE(back.paths.empty());
    EXPECT_TRUE(back.regs.empty());
}

TEST_F(Persistence, UnusableFolderFails) {
    writeFile(m_home.str("config/stowbox"), "a file where the folder should be");
    EXPECT_THROW(sb::settings_file_path("scheduler.dat"), std::runtime_error);
    EXPECT_THROW(sb::save_settings(x::scheduler_settings{}), std::runtime_error);
}

} // namespace
