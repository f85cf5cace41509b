// The history of an output folder and pruning it by a keep rule, on real archives in a real folder.
#include "offsite/archive_history.h"
#include "offsite/keep_rule.h"
#include "offsite/prune.h"
#include "restore/archive_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using sb::StampTime;

StampTime stamp(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    return StampTime{y, mo, d, h, mi, s};
}

std::string stampName(const StampTime& t) {
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + "_" +
           std::to_string(t.hour) + "-" + std::to_string(t.minute) + "-" + std::to_string(t.second) + ".bk";
}

struct StampCase {
    std::string name;
    std::optional<StampTime> time;
};

class ArchiveStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(ArchiveStamp, ReadsOnlyOurNames) {
    EXPECT_EQ(sb::parseArchiveStamp(GetParam().name), GetParam().time) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ArchiveStamp,
    ::testing::Values(StampCase{"2013-1-5_9-3-7.bk", stamp(2013, 1, 5, 9, 3, 7)},
                      StampCase{"2013-01-05_09-03-07.bk", stamp(2013, 1, 5, 9, 3, 7)},
                      StampCase{"2012-2-29_23-59-59.bk", stamp(2012, 2, 29, 23, 59, 59)},
                      StampCase{"2013-2-29_0-0-0.bk", std::nullopt}, StampCase{"2013-13-1_0-0-0.bk", std::nullopt},
                      StampCase{"2013-1-5_24-0-0.bk", std::nullopt}, StampCase{"2013-1-5_9-3-7.log", std::nullopt},
                      StampCase{"2013-1-5_9-3-7.bk.tmp", std::nullopt},
                      StampCase{"Docs_2013-01-05_09-03-07.bk", std::nullopt},
                      StampCase{"2013-1-5_9-3-7 (copy).bk", std::nullopt}, StampCase{"-1-5_9-3-7.bk", std::nullopt}));

TEST(IsoWeek, FollowsTheYearOfItsThursday) {
    EXPECT_EQ(sb::isoWeek(stamp(2013, 12, 30, 0)), 201401);
    EXPECT_EQ(sb::isoWeek(stamp(2010, 1, 3, 0)), 200953);
    EXPECT_EQ(sb::isoWeek(stamp(2015, 12, 31, 0)), 201553);
    EXPECT_EQ(sb::isoWeek(stamp(2021, 1, 1, 0)), 202053);
    EXPECT_EQ(sb::isoWeek(stamp(2013, 1, 13, 0)), 201302);
    EXPECT_EQ(sb::isoWeek(stamp(2013, 1, 14, 0)), 201303);
}

// Two runs a day, at 9:00 and 21:00, from 2013-1-1 (a Tuesday) to 2013-1-14 (a Monday), in shuffled order.
std::vector<StampTime> twoWeeks() {
    std::vector<StampTime> out;
    for (int day = 14; day >= 1; day -= 2)
        for (int d : {day, day - 1})
            for (int h : {21, 9})
                out.push_back(stamp(2013, 1, d, h));
    return out;
}

struct KeepCase {
    sb::KeepRule rule;
    std::set<std::string> kept;
};

class KeepRule : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepRule, KeepsWhatTheRuleNames) {
    const auto stamps = twoWeeks();
    const std::vector<bool> kept = sb::keptByRule(stamps, GetParam().rule);
    std::set<std::string> names;
    for (std::size_t i = 0; i < stamps.size(); ++i)
        if (kept[i])
            names.insert(stampName(stamps[i]));
    EXPECT_EQ(names, GetParam().kept) << GetParam().rule.text();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, KeepRule,
    ::testing::Values(
        // The newest alone, whatever else.
        KeepCase{{0, 0, 0, 0}, {"2013-1-14_21-0-0.bk"}},
        KeepCase{{3, 0, 0, 0}, {"2013-1-14_21-0-0.bk", "2013-1-14_9-0-0.bk", "2013-1-13_21-0-0.bk"}},
        KeepCase{{0, 3, 0, 0}, {"2013-1-14_21-0-0.bk", "2013-1-13_21-0-0.bk", "2013-1-12_21-0-0.bk"}},
        // Weeks start on Monday: 14 is alone in its week, 13 ends the week before, 6 the first one.
        KeepCase{{0, 0, 3, 0}, {"2013-1-14_21-0-0.bk", "2013-1-13_21-0-0.bk", "2013-1-6_21-0-0.bk"}},
        // Only as many months as have archives.
        KeepCase{{0, 0, 0, 5}, {"2013-1-14_21-0-0.bk"}},
        // An archive kept by one rule counts for the others too.
        KeepCase{{2, 3, 2, 1},
                 {"2013-1-14_21-0-0.bk", "2013-1-14_9-0-0.bk", "2013-1-13_21-0-0.bk", "2013-1-12_21-0-0.bk"}},
        KeepCase{{0, 30, 0, 0},
                 {"2013-1-1_21-0-0.bk", "2013-1-2_21-0-0.bk", "2013-1-3_21-0-0.bk", "2013-1-4_21-0-0.bk",
                  "2013-1-5_21-0-0.bk", "2013-1-6_21-0-0.bk", "2013-1-7_21-0-0.bk", "2013-1-8_21-0-0.bk",
                  "2013-1-9_21-0-0.bk", "2013-1-10_21-0-0.bk", "2013-1-11_21-0-0.bk", "2013-1-12_21-0-0.bk",
                  "2013-1-13_21-0-0.bk", "2013-1-14_21-0-0.bk"}}));

TEST(KeepRuleMonths, KeepsTheNewestOfEachMonth) {
    const std::vector<StampTime> stamps = {stamp(2012, 11, 30, 23), stamp(2012, 12, 1, 0), stamp(2012, 12, 31, 23),
                                           stamp(2013, 1, 1, 0), stamp(2013, 1, 20, 5)};
    EXPECT_EQ(sb::keptByRule(stamps, {0, 0, 0, 3}), (std::vector<bool>{true, false, true, false, true}));
}

class History : public ::testing::Test {
protected:
    void archive(const std::string& name, const std::string& profile, int files) {
        std::vector<std::pair<std::string, std::string>> content;
        for (int i = 0; i < files; ++i)
            content.push_back({"%USERPROFILE%/f" + std::to_string(i), "content " + name});
        sb::test::writeArchive(m_dir.str(name), profile, content);
    }
    sb::test::TempDir m_dir;
};

TEST_F(History, OrdersByTheTimeInTheNameNotItsText) {
    archive("2013-1-10_9-0-0.bk", "Mail", 1);
    archive("2013-1-9_10-0-0.bk", "Docs", 2);
    archive("2013-1-9_9-0-0.bk", "Docs", 3);
    archive("2012-12-31_23-59-59.bk", "Games", 4);
    sb::test::writeFile(m_dir.path() / "2013-1-9_9-0-0.log", "log");
    sb::test::writeFile(m_dir.path() / "notes.txt", "mine");
    archive("Docs_2013-01-09_09-00-00.bk", "Docs", 1);

    const auto entries = sb::listHistory(m_dir.str());
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"2012-12-31_23-59-59.bk", "2013-1-9_9-0-0.bk", "2013-1-9_10-0-0.bk",
                                               "2013-1-10_9-0-0.bk"}));
    EXPECT_EQ(entries[1].files, 3);
    EXPECT_EQ(entries[1].profiles, std::vector<std::string>{"Docs"});
    EXPECT_TRUE(entries[1].hasLog);
    EXPECT_FALSE(entries[0].hasLog);
    EXPECT_EQ(entries[0].size, fs::file_size(m_dir.path() / "2012-12-31_23-59-59.bk"));
    EXPECT_EQ(entries[0].time.text(), "2012-12-31 23:59:59");
}

TEST_F(History, MarksAStampNamedFileThatHoldsNoArchive) {
    archive("2013-1-9_9-0-0.bk", "Docs", 1);
    sb::test::writeFile(m_dir.path() / "2013-1-10_9-0-0.bk", "SQLite format 3 but not really");
    const auto entries = sb::listHistory(m_dir.str());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].archive);
    EXPECT_FALSE(entries[1].archive);
}

// A week of runs, one a day at 3:00 and a second on the last day, with things around them that are not ours.
TEST_F(History, PruneRemovesExactlyWhatTheRuleDoesNotNameAndTouchesNothingElse) {
    for (int d = 1; d <= 7; ++d) {
        archive(stampName(stamp(2013, 1, d, 3)), "Docs", 1);
        sb::test::writeFile(m_dir.path() / (stampName(stamp(2013, 1, d, 3)).substr(0, 14) + ".log"), "log");
    }
    archive("2013-1-7_15-0-0.bk", "Docs", 1);
    // Not ours, or not archives: all stay.
    sb::test::writeFile(m_dir.path() / "2012-12-1_3-0-0.bk", "not an archive");
    sb::test::writeFile(m_dir.path() / "2012-12-1_3-0-0.log", "its log");
    sb::test::writeFile(m_dir.path() / "notes.txt", "mine");
    archive("Docs_2012-12-01_03-00-00.bk", "Docs", 1);
    fs::create_directory(m_dir.path() / "2012-12-2_3-0-0.bk");
    fs::create_symlink(m_dir.path() / "2013-1-1_3-0-0.bk", m_dir.path() / "2012-12-3_3-0-0.bk");

    const sb::KeepRule rule{1, 3, 0, 0};
    const auto before = sb::test::folderNames(m_dir.path());
    const auto dry = sb::pruneFolder(m_dir.str(), rule, true);
    EXPECT_TRUE(dry.removed.empty());
    EXPECT_EQ(dry.decisions.size(), 8u);
    EXPECT_EQ(sb::test::folderNames(m_dir.path()), before);

    const auto result = sb::pruneFolder(m_dir.str(), rule, false);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(sb::test::folderNames(m_dir.path()),
              (std::vector<std::string>{"2012-12-1_3-0-0.bk", "2012-12-1_3-0-0.log", "2012-12-2_3-0-0.bk",
                                        "2012-12-3_3-0-0.bk", "2013-1-5_3-0-0.bk", "2013-1-5_3-0-0.log",
                                        "2013-1-6_3-0-0.bk", "2013-1-6_3-0-0.log", "2013-1-7_15-0-0.bk",
                                        "Docs_2012-12-01_03-00-00.bk", "notes.txt"}));
    EXPECT_EQ(result.removed.size(), 10u); // five archives and their logs

    // Pruning again with the same rule finds nothing more to do.
    const auto again = sb::pruneFolder(m_dir.str(), rule, false);
    EXPECT_TRUE(again.removed.empty());
}

TEST_F(History, AnUnreadableFolderIsReported) {
    EXPECT_THROW(sb::listHistory(m_dir.str("missing")), std::runtime_error);
}

} // namespace
