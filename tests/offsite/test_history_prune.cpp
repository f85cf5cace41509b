// The history of an output folder and pruning it by a keep rule, on real archives in a real folder.
#include "backup/auto_file_name.h"
#include "offsite/archive_history.h"
#include "offsite/keep_rule.h"
#include "offsite/prune.h"
#include "offsite/remote_history.h"
#include "restore/archive_fixture.h"
#include "support/rclone_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using sb::StampTime;

// Minute and second default to zero, so stamp(2013, 1, 5, 9) is 09:00:00 on 5 January 2013.
StampTime stamp(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    return StampTime{y, mo, d, h, mi, s};
}

// Builds the scheduled form with no zero padding, e.g. stamp(2013, 1, 5, 9, 3, 7) gives
// "2013-1-5_9-3-7.bk"; the expected name sets below are written in exactly this form, so they
// compare as text.
std::string stampName(const StampTime& t) {
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + "_" +
           std::to_string(t.hour) + "-" + std::to_string(t.minute) + "-" + std::to_string(t.second) + ".bk";
}

struct StampCase {
    std::string name;
    std::optional<StampTime> time;
    // Cases that leave this out get an empty prefix.
    std::string wizardPrefix; // the backup wizard's prefix; none: only the scheduled names are ours
};

class ArchiveStamp : public ::testing::TestWithParam<StampCase> {};

// Each case passes its own prefix, and the streamed text names the failing name and prefix.
TEST_P(ArchiveStamp, ReadsOnlyOurNames) {
    EXPECT_EQ(sb::parseArchiveStamp(GetParam().name, {GetParam().wizardPrefix}), GetParam().time)
        << GetParam().name << " with the prefix \"" << GetParam().wizardPrefix << "\"";
}

// Dates are checked, not just matched: 2012-2-29 parses because 2012 is a leap year, while
// 2013-2-29, month 13 and hour 24 give no time; the scheduled form parses both padded and
// unpadded, and only with ".bk" as the whole ending.
INSTANTIATE_TEST_SUITE_P(
    Names, ArchiveStamp,
    ::testing::Values(StampCase{"2013-1-5_9-3-7.bk", stamp(2013, 1, 5, 9, 3, 7)},
                      StampCase{"2013-01-05_09-03-07.bk", stamp(2013, 1, 5, 9, 3, 7)},
                      StampCase{"2012-2-29_23-59-59.bk", stamp(2012, 2, 29, 23, 59, 59)},
                      StampCase{"2013-2-29_0-0-0.bk", std::nullopt}, StampCase{"2013-13-1_0-0-0.bk", std::nullopt},
                      StampCase{"2013-1-5_24-0-0.bk", std::nullopt}, StampCase{"2013-1-5_9-3-7.log", std::nullopt},
                      StampCase{"2013-1-5_9-3-7.bk.tmp", std::nullopt},
                      StampCase{"Docs_2013-01-05_09-03-07.bk", std::nullopt},
                      StampCase{"2013-1-5_9-3-7 (copy).bk", std::nullopt}, StampCase{"-1-5_9-3-7.bk", std::nullopt},
                      // The wizard's names: its prefix before or after the time, in either time format.
                      StampCase{"Docs_2013-01-05_09-03-07.bk", stamp(2013, 1, 5, 9, 3, 7), "Docs"},
                      StampCase{"Docs_20130105_090307.bk", stamp(2013, 1, 5, 9, 3, 7), "Docs"},
                      StampCase{"2013-01-05_09-03-07_Docs.bk", stamp(2013, 1, 5, 9, 3, 7), "Docs"},
                      StampCase{"20130105_090307_Docs.bk", stamp(2013, 1, 5, 9, 3, 7), "Docs"},
                      StampCase{"2013-1-5_9-3-7.bk", stamp(2013, 1, 5, 9, 3, 7), "Docs"},
                      // Its prefix as text, whatever characters it holds, and only its own.
                      StampCase{"my_docs_20121231_235959.bk", stamp(2012, 12, 31, 23, 59, 59), "my_docs"},
                      StampCase{"a.b+(c)_20130105_090307.bk", stamp(2013, 1, 5, 9, 3, 7), "a.b+(c)"},
                      StampCase{"axb+(c)_20130105_090307.bk", std::nullopt, "a.b+(c)"},
                      StampCase{"Mail_2013-01-05_09-03-07.bk", std::nullopt, "Docs"},
                      StampCase{"docs_2013-01-05_09-03-07.bk", std::nullopt, "Docs"},
                      StampCase{"Docs_2013-01-05_09-03-07_Docs.bk", std::nullopt, "Docs"},
                      StampCase{"Docs__20130105_090307.bk", std::nullopt, "Docs"},
                      StampCase{"Docs20130105_090307.bk", std::nullopt, "Docs"},
                      // The wizard pads every field and writes only real dates, in one of its two formats.
                      StampCase{"Docs_2013-1-5_9-3-7.bk", std::nullopt, "Docs"},
                      StampCase{"Docs_20130230_090307.bk", std::nullopt, "Docs"},
                      StampCase{"Docs_2013-01-05_090307.bk", std::nullopt, "Docs"},
                      StampCase{"Docs_130105_090307.bk", std::nullopt, "Docs"},
                      StampCase{"Docs_20130105_090307.log", std::nullopt, "Docs"},
                      StampCase{"Docs_20130105_090307.bk.tmp", std::nullopt, "Docs"},
                      StampCase{"Docs_.bk", std::nullopt, "Docs"}));

// The result is year times 100 plus the ISO week; 30 December 2013 is a Monday whose Thursday is 2
// January 2014, giving 201401, and 3 January 2010, a Sunday, still belongs to week 53 of 2009.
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
    // The loops add days 14 and 13, then 12 and 11, and so on, each at 21:00 before 9:00, so 28
    // stamps come out from newest to oldest.
    std::vector<StampTime> out;
    for (int day = 14; day >= 1; day -= 2)
        for (int d : {day, day - 1})
            for (int h : {21, 9})
                out.push_back(stamp(2013, 1, d, h));
    return out;
}

// The expected names are in stampName's unpadded form.
struct KeepCase {
    sb::KeepRule rule;
    std::set<std::string> kept;
};

class KeepRule : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepRule, KeepsWhatTheRuleNames) {
    const auto stamps = twoWeeks();
    // One flag per stamp, in the order given, so kept[i] belongs to stamps[i].
    const std::vector<bool> kept = sb::keptByRule(stamps, GetParam().rule);
    std::set<std::string> names;
    for (std::size_t i = 0; i < stamps.size(); ++i)
        if (kept[i])
            names.insert(stampName(stamps[i]));
    EXPECT_EQ(names, GetParam().kept) << GetParam().rule.text();
}

// The four counts are, in order, the newest archives, days, weeks and months; {2, 3, 2, 1} keeps
// 14 at 21:00 and 9:00 by count, the newest of days 14, 13 and 12, the newest of the weeks of 14
// and 13, and 14 again for the month, four names in all; thirty days finds only fourteen.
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

// Each month keeps only its newest run: 30 November at 23:00, 31 December at 23:00 and 20 January
// at 5:00, so 1 December and 1 January go.
TEST(KeepRuleMonths, KeepsTheNewestOfEachMonth) {
    const std::vector<StampTime> stamps = {stamp(2012, 11, 30, 23), stamp(2012, 12, 1, 0), stamp(2012, 12, 31, 23),
                                           stamp(2013, 1, 1, 0), stamp(2013, 1, 20, 5)};
    EXPECT_EQ(sb::keptByRule(stamps, {0, 0, 0, 3}), (std::vector<bool>{true, false, true, false, true}));
}

class History : public ::testing::Test {
protected:
    // Every stored file's content names the archive, and the count of files shows up as the
    // entry's files.
    void archive(const std::string& name, const std::string& profile, int files) {
        std::vector<std::pair<std::string, std::string>> content;
        for (int i = 0; i < files; ++i)
            content.push_back({"%USERPROFILE%/f" + std::to_string(i), "content " + name});
        sb::test::writeArchive(m_dir.str(name), profile, content);
    }
    sb::test::TempDir m_dir;
};

// As text, "2013-1-10" would sort before "2013-1-9"; the parsed time puts the ninth first. The log
// beside 2013-1-9_9-0-0 marks its entry, notes.txt is skipped, and the Docs_ name is left out
// because no wizard prefix is passed.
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

// A stamp-named file that is no archive is still listed, in time order, with archive false.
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
    // Each log's name is the archive's name less ".bk"; every day is a single digit, so the first
    // 14 characters are "2013-1-d_3-0-0".
    for (int d = 1; d <= 7; ++d) {
        archive(stampName(stamp(2013, 1, d, 3)), "Docs", 1);
        sb::test::writeFile(m_dir.path() / (stampName(stamp(2013, 1, d, 3)).substr(0, 14) + ".log"), "log");
    }
    // A second run on day 7, later than its 3:00 run and without a log.
    archive("2013-1-7_15-0-0.bk", "Docs", 1);
    // Not ours, or not archives: all stay.
    sb::test::writeFile(m_dir.path() / "2012-12-1_3-0-0.bk", "not an archive");
    sb::test::writeFile(m_dir.path() / "2012-12-1_3-0-0.log", "its log");
    sb::test::writeFile(m_dir.path() / "notes.txt", "mine");
    archive("Docs_2012-12-01_03-00-00.bk", "Docs", 1);
    fs::create_directory(m_dir.path() / "2012-12-2_3-0-0.bk");
    fs::create_symlink(m_dir.path() / "2013-1-1_3-0-0.bk", m_dir.path() / "2012-12-3_3-0-0.bk");

    // The newest one plus the newest of three days keeps 7 at 15:00, 6 at 3:00 and 5 at 3:00; days
    // 1 to 4 and 7 at 3:00 go, five archives.
    const sb::KeepRule rule{1, 3, 0, 0};
    const auto before = sb::test::folderNames(m_dir.path());
    // A dry run only decides: one decision for each of the eight real runs, nothing removed, the
    // folder's names unchanged.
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
    // Each removed archive takes its log with it, giving ten; the logs of days 5 and 6 stay with
    // their kept archives.
    EXPECT_EQ(result.removed.size(), 10u); // five archives and their logs

    // Pruning again with the same rule finds nothing more to do.
    const auto again = sb::pruneFolder(m_dir.str(), rule, false);
    EXPECT_TRUE(again.removed.empty());
}

// Scheduled runs and the wizard's automatic names (prefix "Docs", both sides, both formats) in one folder, among
// names that are not ours: one history in time order, pruned under one rule, locally and on a remote.
class MixedHistory : public ::testing::TestWithParam<bool> {
protected:
    void archive(const std::string& name) {
        sb::test::writeArchive(m_dir.str("out/" + name), "Docs", {{"%USERPROFILE%/doc.txt", "content of " + name}});
    }
    sb::test::TempDir m_dir;
    // The registry is pointed into the temporary folder, so saving the wizard's settings below
    // writes there, and the local remote "loc" reaches the same folder through rclone.
    const sb::test::ScopedEnv m_registry{"STOWBOX_REGISTRY", m_dir.str("registry")};
    sb::test::RcloneConfig m_rclone{m_dir.path(), "[loc]\ntype = local\n"};
};

TEST_P(MixedHistory, OrdersAndPrunesTheWizardsNamesWithTheScheduledOnes) {
    sb::AutoFileNameSettings settings;
    settings.prefix = "Docs";
    settings.prefix_before = false;
    settings.time_type = 1;
    // Saved settings are what StampNames::configured reads back, giving the prefix checked below.
    ASSERT_TRUE(settings.save_settings());
    fs::create_directories(m_dir.path() / "out");
    for (const char* name :
         {"2013-1-1_3-0-0.bk", "Docs_2013-01-02_03-00-00.bk", "20130103_030000_Docs.bk", "2013-01-04_03-00-00_Docs.bk",
          "Docs_20130105_030000.bk", "2013-1-6_3-0-0.bk", "Docs_20130106_120000.bk",
          // Not ours: another prefix, a form the wizard never writes.
          "Mail_20130101_000000.bk", "Docs_2013-1-7_0-0-0.bk"})
        archive(name);
    sb::test::writeFile(m_dir.path() / "out/Docs_20130105_030000.log", "its log");
    // Its archive is named in the dashed format, so this log belongs to no archive of ours and is
    // kept.
    sb::test::writeFile(m_dir.path() / "out/Docs_20130102_030000.log", "the log of no archive of ours");
    // Ours by name, but no archive: neither the newest nor removed.
    sb::test::writeFile(m_dir.path() / "out/Docs_20130107_000000.bk", "not an archive");
    sb::test::writeFile(m_dir.path() / "out/notes.txt", "mine");

    const bool remote = GetParam();
    // The remote path names the same local folder, so one check of the folder's names serves both
    // cases.
    const std::string folder = remote ? "loc:" + m_dir.str("out") : m_dir.str("out");
    const sb::StampNames names = sb::StampNames::configured();
    EXPECT_EQ(names.wizardPrefix, "Docs");
    const auto entries = remote ? sb::listRemoteHistory(folder, false, names) : sb::listHistory(folder, false, names);
    std::vector<std::string> order;
    for (const auto& e : entries)
        order.push_back(e.name + (e.archive ? "" : " (no archive)"));
    EXPECT_EQ(order,
              (std::vector<std::string>{"2013-1-1_3-0-0.bk", "Docs_2013-01-02_03-00-00.bk", "20130103_030000_Docs.bk",
                                        "2013-01-04_03-00-00_Docs.bk", "Docs_20130105_030000.bk", "2013-1-6_3-0-0.bk",
                                        "Docs_20130106_120000.bk", "Docs_20130107_000000.bk (no archive)"}));

    // On day 6 the 12:00 wizard archive is newer than the scheduled 3:00 one, so that day keeps
    // it; 2013-1-1, the two archives of days 2 and 3, and 2013-1-6 at 3:00 go.
    const sb::KeepRule rule{0, 3, 0, 0};
    const auto result =
        remote ? sb::pruneRemoteFolder(folder, rule, false, names) : sb::pruneFolder(folder, rule, false, names);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(
        sb::test::folderNames(m_dir.path() / "out"),
        (std::vector<std::string>{"2013-01-04_03-00-00_Docs.bk", "Docs_2013-1-7_0-0-0.bk", "Docs_20130102_030000.log",
                                  "Docs_20130105_030000.bk", "Docs_20130105_030000.log", "Docs_20130106_120000.bk",
                                  "Docs_20130107_000000.bk", "Mail_20130101_000000.bk", "notes.txt"}));
}

// With nothing saved the prefix is empty, and asking for it leaves the registry folder empty.
TEST(StampNamesConfigured, LookingWritesNothing) {
    sb::test::TempDir dir;
    const sb::test::ScopedEnv registry("STOWBOX_REGISTRY", dir.str("registry"));
    fs::create_directories(dir.path() / "registry");
    EXPECT_EQ(sb::StampNames::configured().wizardPrefix, "");
    EXPECT_TRUE(fs::is_empty(dir.path() / "registry"));
}

// The parameter's suffix names each case Local or Remote.
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, MixedHistory, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Remote" : "Local"; });

// A folder that cannot be listed throws rather than giving an empty history.
TEST_F(History, AnUnreadableFolderIsReported) {
    EXPECT_THROW(sb::listHistory(m_dir.str("missing")), std::runtime_error);
}

} // namespace
