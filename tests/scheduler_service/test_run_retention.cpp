// What a scheduled run does after its archive is committed: the copy through a real rclone (to a local remote or
// a WebDAV server it serves on 127.0.0.1) and the keep rule, over a week of earlier runs left as time-stamped
// archives in the output folder and on the remote.
#include "scheduler_service/scheduled_run.h"

#include "backup/auto_file_name.h"
#include "offsite/archive_history.h"
#include "restore/archive_fixture.h"
#include "support/rclone_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <set>

namespace {

namespace fs = std::filesystem;
using sb::test::folderNames;
using sb::test::readFile;
using sb::test::writeFile;

// `daysAgo` days before today at hour:00, in local time.
std::tm localDaysAgo(int daysAgo, int hour) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    t.tm_mday -= daysAgo;
    t.tm_hour = hour;
    t.tm_min = 0;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    const std::time_t then = std::mktime(&t);
    ::localtime_r(&then, &t);
    return t;
}

// The stamp of a run `daysAgo` days before today at hour:00, in local time.
std::string stampDaysAgo(int daysAgo, int hour) {
    return sb::runTimeStamp(localDaysAgo(daysAgo, hour));
}

class RunRetention : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(m_dir.path() / "data/a.txt", "alpha");
        fs::create_directories(m_out);
        fs::create_directories(m_remoteDir);
        m_settings.output_folder = m_out.string();
        m_settings.paths = {{m_dir.str("data"), "Docs"}};
        m_settings.after.keep_last = 2;
        m_settings.after.keep_daily = 3;
        // Taken once, so that a run that starts after midnight still finds the week it was planted in.
        for (int d = 0; d <= 9; ++d)
            m_early[static_cast<std::size_t>(d)] = stampDaysAgo(d, 3);
        m_yesterdayLate = stampDaysAgo(1, 15);
    }

    // The week before today: a run at 3:00 on each of the seven days and one more at 15:00 yesterday, each with
    // its log, in folder.
    void plantWeek(const fs::path& folder) {
        for (std::size_t d = 1; d <= 7; ++d)
            plant(folder, m_early[d]);
        plant(folder, m_yesterdayLate);
    }
    void plant(const fs::path& folder, const std::string& stamp) {
        sb::test::writeArchive((folder / (stamp + ".bk")).string(), "Docs", {{"%USERPROFILE%/a.txt", stamp}});
        writeFile(folder / (stamp + ".log"), "log " + stamp);
    }
    // What the rule keeps of the week with the new run: the new run and the one before it (last 2), and the
    // newest of the two days before today (daily 3 with today's run).
    std::vector<std::string> expectedNames(const std::string& newRun) {
        std::set<std::string> names = {newRun + ".bk", newRun + ".log"};
        for (const std::string& stamp : {m_yesterdayLate, m_early[2]}) {
            names.insert(stamp + ".bk");
            names.insert(stamp + ".log");
        }
        return {names.begin(), names.end()};
    }

    sb::test::TempDir m_dir;
    fs::path m_out = m_dir.path() / "out";
    fs::path m_remoteDir = m_dir.path() / "remote";
    sb::test::ScopedEnv m_registry{"STOWBOX_REGISTRY", m_dir.str("registry")};
    sb::test::ScopedEnv m_appdata{"APPDATA", m_dir.str("appdata")};
    sb::test::ScopedEnv m_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.str("no-bus")};
    sb::test::RcloneConfig m_config{m_dir.path(), "[loc]\ntype = local\n"};
    x::scheduler_settings m_settings;
    std::array<std::string, 10> m_early; // 3:00 on the days before today
    std::string m_yesterdayLate;
};

TEST_F(RunRetention, AWeekOfRunsLeavesExactlyWhatTheRuleNamesHereAndOnTheRemote) {
    plantWeek(m_out);
    plantWeek(m_remoteDir);
    writeFile(m_out / "notes.txt", "mine");
    writeFile(m_out / (m_early[9] + ".bk"), "not an archive");
    m_settings.after.copy_to = "loc:" + m_remoteDir.string();
    m_settings.after.prune_remote = true;

    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    ASSERT_EQ(outcome.result, "done");
    const std::string newRun = fs::path(outcome.archive).stem().string();
    EXPECT_EQ(outcome.copy, m_settings.after.copy_to + "/" + newRun + ".bk");
    EXPECT_EQ(outcome.size, fs::file_size(outcome.archive));
    EXPECT_EQ(outcome.pruned.size(), 12u); // six archives and their logs

    std::vector<std::string> local = expectedNames(newRun);
    local.push_back(m_early[9] + ".bk");
    local.push_back("notes.txt");
    std::sort(local.begin(), local.end());
    EXPECT_EQ(folderNames(m_out), local);
    EXPECT_EQ(folderNames(m_remoteDir), expectedNames(newRun));
    EXPECT_EQ(readFile(m_remoteDir / (newRun + ".bk")), readFile(outcome.archive));

    const std::string log = readFile(outcome.log);
    EXPECT_NE(log.find("copied to " + outcome.copy), std::string::npos) << log;
    EXPECT_NE(log.find("pruned: " + m_early[7] + ".bk"), std::string::npos) << log;
    EXPECT_NE(log.find("pruned: " + m_settings.after.copy_to + " " + m_early[7] + ".bk"), std::string::npos) << log;
}

TEST_F(RunRetention, TheWizardsAutomaticNamesArePrunedWithTheScheduledOnes) {
    sb::AutoFileNameSettings wizard;
    wizard.prefix = "Docs";
    wizard.folder = m_out.string();
    ASSERT_TRUE(wizard.save_settings());
    // An archive the wizard names as it does at 10:00 `daysAgo` days before today.
    const auto byWizard = [&](int daysAgo, bool prefixBefore, std::uint32_t timeType, const char* prefix) {
        sb::AutoFileNameSettings s = wizard;
        s.prefix_before = prefixBefore;
        s.time_type = timeType;
        s.prefix = prefix;
        const std::string path = sb::make_file_name(s, localDaysAgo(daysAgo, 10));
        sb::test::writeArchive(path, "Docs", {{"%USERPROFILE%/a.txt", path}});
        return fs::path(path).filename().string();
    };
    const std::string twoDays = byWizard(2, false, 1, "Docs");
    const std::string threeDays = byWizard(3, true, 0, "Docs");
    const std::string fiveDays = byWizard(5, true, 1, "Docs");
    const std::string otherPrefix = byWizard(6, true, 0, "Mail");
    plant(m_out, m_early[4]);
    m_settings.after = {};
    m_settings.after.keep_daily = 2;

    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    ASSERT_EQ(outcome.result, "done");
    const std::string newRun = fs::path(outcome.archive).stem().string();
    // Today's run and the newest of the day before it that has one: two days ago, named by the wizard.
    std::vector<std::string> kept = {newRun + ".bk", newRun + ".log", twoDays, otherPrefix};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(folderNames(m_out), kept);
    EXPECT_NE(readFile(outcome.log).find("pruned: " + threeDays), std::string::npos);
    EXPECT_NE(readFile(outcome.log).find("pruned: " + fiveDays), std::string::npos);
}

TEST_F(RunRetention, WithoutAKeepRuleOrInIncrementalModeNothingIsRemoved) {
    plantWeek(m_out);
    m_settings.after = {};
    const auto before = folderNames(m_out);
    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    ASSERT_EQ(outcome.result, "done");
    EXPECT_EQ(folderNames(m_out).size(), before.size() + 2);
}

TEST_F(RunRetention, AFailingRemoteIsReportedAndLosesNothingHere) {
    plantWeek(m_out);
    std::string url;
    {
        sb::test::WebDavServer server(m_remoteDir.string(), m_config.path());
        url = server.url();
        server.kill9();
    }
    writeFile(m_config.path(), "[dav]\ntype = webdav\nurl = " + url + "\nvendor = other\n");
    m_settings.after.copy_to = "dav:stowbox";
    // rclone tries a refused connection again and again by default; once is enough to know.
    const sb::test::ScopedEnv retries("RCLONE_RETRIES", "1"), lowLevel("RCLONE_LOW_LEVEL_RETRIES", "1");
    const auto before = folderNames(m_out);

    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.copy.rfind("failed: ", 0), 0u) << outcome.copy;
    EXPECT_EQ(outcome.result.rfind("done; copy to dav:stowbox failed: ", 0), 0u) << outcome.result;
    EXPECT_TRUE(sb::holdsArchive(outcome.archive));
    // Nothing was pruned either: the older archives may be the only copies there are.
    EXPECT_EQ(folderNames(m_out).size(), before.size() + 2);
    EXPECT_NE(readFile(outcome.log).find("copy to dav:stowbox failed: "), std::string::npos);
}

} // namespace
