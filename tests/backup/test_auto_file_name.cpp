// The automatic archive file name: the name a set of settings gives at a moment, its two time texts, and how the
// settings are read back from a real registry folder.
#include "backup/auto_file_name.h"

#include "backup/backup_fixture.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace sb {
namespace {

struct NameCase {
    const char* name;
    std::string prefix;
    std::string folder;
    bool before;
    std::uint32_t timeType;
    std::string expected;
};

class MakeFileName : public ::testing::TestWithParam<NameCase> {};

// A moment of local time as the name functions take it: year, month 1..12, day, hours, minutes, seconds.
std::tm moment(int year, int month, int day, int hour, int minute, int second) {
    std::tm at{};
    at.tm_year = year - 1900;
    at.tm_mon = month - 1;
    at.tm_mday = day;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = second;
    return at;
}

TEST_P(MakeFileName, JoinsFolderPrefixAndTime) {
    const NameCase& c = GetParam();
    AutoFileNameSettings s;
    s.prefix = c.prefix;
    s.folder = c.folder;
    s.prefix_before = c.before;
    s.time_type = c.timeType;
    EXPECT_EQ(make_file_name(s, moment(2013, 3, 3, 14, 5, 9)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakeFileName,
    ::testing::Values(
        NameCase{"PrefixBeforeDefaultFormat", "Docs", "/backups", true, 0, "/backups/Docs_2013-03-03_14-05-09.bk"},
        NameCase{"TrailingSeparator", "Docs", "/backups/", true, 0, "/backups/Docs_2013-03-03_14-05-09.bk"},
        NameCase{"PrefixAfter", "Docs", "/b", false, 0, "/b/2013-03-03_14-05-09_Docs.bk"},
        NameCase{"CompactFormat", "Docs", "/b", true, 1, "/b/Docs_20130303_140509.bk"},
        NameCase{"UnknownFormat", "Docs", "/b", true, 7, "/b/Docs_.bk"}, NameCase{"EmptyPrefix", "", "/b", true, 0, ""},
        NameCase{"EmptyFolder", "Docs", "", true, 0, ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(AutoFileTimeText, MidnightTimesKeepTheirZeros) {
    const std::tm at = moment(2012, 1, 12, 0, 10, 17);
    EXPECT_EQ(auto_file_time_text(0, at), "2012-01-12_00-10-17");
    EXPECT_EQ(auto_file_time_text(1, at), "20120112_001017");
}

using AutoFileNameSettingsTest = test::BackupTest;

TEST_F(AutoFileNameSettingsTest, StopAtTheFirstUnreadableValue) {
    EXPECT_EQ(AutoFileNameSettings::load_settings(), AutoFileNameSettings{});
    const AutoFileNameSettings s{true, false, 1, "Pre", "/out"};
    ASSERT_TRUE(s.save_settings());
    EXPECT_EQ(AutoFileNameSettings::load_settings(), s);
    {
        // "TimeType" unreadable: it and the two strings after it keep their defaults.
        RegKey key;
        ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, kAutoFileNameKey, key.put()), ERROR_SUCCESS);
        regSetString(key.get(), "TimeType", "1");
    }
    const AutoFileNameSettings loaded = AutoFileNameSettings::load_settings();
    EXPECT_TRUE(loaded.generate);
    EXPECT_FALSE(loaded.prefix_before);
    EXPECT_EQ(loaded.time_type, 0u);
    EXPECT_TRUE(loaded.prefix.empty());
    EXPECT_TRUE(loaded.folder.empty());
}

} // namespace
} // namespace sb
