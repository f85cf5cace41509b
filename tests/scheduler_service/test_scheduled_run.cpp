// Scheduled backups end to end: the check cycle on an injected clock starts the real run, which writes an
// archive and its log from real files and a real registry folder.
#include "scheduler_service/scheduled_run.h"

#include "archive/archive_file.h"
#include "archive/archive_reader.h"
#include "platform/registry.h"
#include "scheduler_service/scheduler.h"
#include "scheduler_service/service_process.h"
#include "support/file_access_limits.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <random>

namespace {

using sb::test::readFile;
using sb::test::writeFile;
namespace fs = std::filesystem;

std::vector<fs::path> filesWithExtension(const fs::path& folder, const std::string& ext) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ext)
            found.push_back(e.path());
    }
    return found;
}

class ScheduledRun : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(m_dir.path() / "data/a.txt", "alpha");
        writeFile(m_dir.path() / "data/sub/b.txt", "beta & \"gamma\"");
        fs::create_directories(m_dir.path() / "out");
        sb::HKEY key = 0;
        ASSERT_EQ(sb::regCreateKey(sb::HKEY_CURRENT_USER, "Software\\RunTest\\One\\Two", &key), 0);
        ASSERT_EQ(sb::regSetDword(key, "A", 1), 0);
        sb::regCloseKey(key);

        m_settings.enable = true;
        m_settings.type = 0;
        m_settings.hours = 1;
        m_settings.start_hour = 10;
        m_settings.output_folder = m_dir.str("out");
        m_settings.paths = {{m_dir.str("data"), "Docs"}, {m_dir.str("missing"), "Ghost"}};
        m_settings.regs = {{{sb::HKEY_CURRENT_USER, "Software\\RunTest"}, "Reg"}};
    }

    // One tick at 10:00:00 on the injected clock, then waits for the run it starts.
    void runOnce() {
        sb::LocalTime now = sb::makeLocalTime(2024, 4, 2, 10);
        sb::Scheduler scheduler(m_settings, [&now] { return now; });
        scheduler.scheduler_tick();
        // The 10:00 run fell due and was started (a quick one may already have ended).
        ASSERT_TRUE(scheduler.activator());
        ASSERT_EQ(scheduler.activator()->next_time(), sb::makeLocalTime(2024, 4, 2, 11));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (scheduler.run_in_progress() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(scheduler.run_in_progress());
    }

    sb::test::TempDir m_dir;
    sb::test::ScopedEnv m_registry{"STOWBOX_REGISTRY", m_dir.str("registry")};
    // A failed run's fallback log and notification stay inside the test.
    sb::test::ScopedEnv m_appdata{"APPDATA", m_dir.str("appdata")};
    sb::test::ScopedEnv m_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.str("no-bus")};
    x::scheduler_settings m_settings;
};

TEST(RunNames, StampAndFileNames) {
    std::tm t{};
    t.tm_year = 113;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 7;
    EXPECT_EQ(sb::runTimeStamp(t), "2013-1-5_9-3-7");
    x::scheduler_settings s;
    s.output_folder = "/backups";
    EXPECT_EQ(sb::runFileNames(s, t).archive, "/backups/2013-1-5_9-3-7.bk");
    EXPECT_EQ(sb::runFileNames(s, t).log, "/backups/2013-1-5_9-3-7.log");
    s.output_folder = "/backups/";
    EXPECT_EQ(sb::runFileNames(s, t).archive, "/backups/2013-1-5_9-3-7.bk");
    s.output_folder = "/backups/daily.bk";
    s.incremental = true;
    EXPECT_EQ(sb::runFileNames(s, t).archive, "/backups/daily.bk");
    EXPECT_EQ(sb::runFileNames(s, t).log, "/backups/daily.bk_2013-1-5_9-3-7.log");
}

TEST_F(ScheduledRun, WritesATimeStampedArchiveAndItsLog) {
    runOnce();
    const auto archives = filesWithExtension(m_dir.path() / "out", ".bk");
    const auto logs = filesWithExtension(m_dir.path() / "out", ".log");
    ASSERT_EQ(archives.size(), 1u);
    ASSERT_EQ(logs.size(), 1u);
    const std::string stem = archives[0].stem().string();
    EXPECT_EQ(logs[0].stem().string(), stem);
    EXPECT_TRUE(boost::regex_match(
        stem, boost::regex("^\\d{4}-[1-9]\\d?-[1-9]\\d?_(0|[1-9]\\d?)-(0|[1-9]\\d?)-(0|[1-9]\\d?)$")))
        << stem;

    EXPECT_EQ(
        sb::test::runLogLines(logs[0].string()),
        (std::vector<std::string>{"creating archive file: \"" + archives[0].string() + "\"",
                                  "archive file has been created!", "scanning files ...", "2 files have been found!",
                                  "scanning registry items ...", "3 registry items have been found!", "done."}));

    sb::ArchiveReader reader(archives[0].string());
    EXPECT_EQ(reader.countFiles(), 2);
    EXPECT_EQ(reader.countRegs(), 3); // the named key, then its two descendants
    EXPECT_EQ(sb::test::archiveAppNames(reader), (std::vector<std::string>{"Docs", "Ghost", "Reg"}));
    // Both name what was backed up, and the archive holds it: only their owner may read them.
    for (const fs::path& file : {archives[0], logs[0]})
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << file;
}

TEST_F(ScheduledRun, IncrementalRunsUpdateOneArchive) {
    m_settings.incremental = true;
    m_settings.output_folder = m_dir.str("out/daily.bk");
    runOnce();
    runOnce();
    ASSERT_EQ(filesWithExtension(m_dir.path() / "out", ".bk").size(), 1u);
    const auto logs = filesWithExtension(m_dir.path() / "out", ".log");
    ASSERT_GE(logs.size(), 1u); // two runs in the same second share one log name
    for (const auto& log : logs) {
        EXPECT_EQ(log.filename().string().rfind("daily.bk_", 0), 0u);
        EXPECT_EQ(sb::test::runLogLines(log.string()).back(), "done.");
    }
    sb::ArchiveReader reader(m_dir.str("out/daily.bk"));
    EXPECT_EQ(reader.countFiles(), 2);
    EXPECT_EQ(reader.countRegs(), 3); // the named key, then its two descendants
}

// An update numbers the profiles afresh in the order it meets them; kept files still list under their own.
TEST_F(ScheduledRun, IncrementalRunKeepsFilesUnderTheirProfileWhenTheOrderChanges) {
    m_settings.incremental = true;
    m_settings.output_folder = m_dir.str("out/daily.bk");
    sb::scheduled_run(m_settings);
    m_settings.paths = {{m_dir.str("missing"), "Ghost"}, {m_dir.str("data"), "Docs"}};
    sb::scheduled_run(m_settings);
    sb::ArchiveReader reader(m_settings.output_folder);
    EXPECT_EQ(sb::test::archiveAppNames(reader), (std::vector<std::string>{"Ghost", "Docs", "Reg"}));
    std::vector<std::string> profiles;
    reader.listFiles(-1, [&](const x::archive_fileinfo& file) {
        profiles.push_back(reader.appName(file.app_id));
        return true;
    });
    EXPECT_EQ(profiles, (std::vector<std::string>{"Docs", "Docs"}));
}

TEST_F(ScheduledRun, AFileThatIsNoArchiveIsLeftAlone) {
    m_settings.incremental = true;
    m_settings.output_folder = m_dir.str("out/notes.bk");
    writeFile(m_settings.output_folder, "not an archive");
    runOnce();
    EXPECT_EQ(readFile(m_settings.output_folder), "not an archive");
    const auto logs = filesWithExtension(m_dir.path() / "out", ".log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(sb::test::runLogLines(logs[0].string()),
              (std::vector<std::string>{"creating archive file: \"" + m_settings.output_folder + "\"",
                                        "(no time) failed to create archive file!"}));
}

// An update whose archive another run is writing fails saying so and leaves the archive as it was.
TEST_F(ScheduledRun, AnArchiveInUseIsLeftAlone) {
    m_settings.incremental = true;
    m_settings.output_folder = m_dir.str("out/daily.bk");
    sb::scheduled_run(m_settings);
    const std::string before = readFile(m_settings.output_folder);
    sb::ArchiveLock other;
    ASSERT_EQ(other.acquire(m_settings.output_folder, std::chrono::milliseconds(0)), sb::ArchiveLock::Result::Locked);
    writeFile(m_dir.path() / "data/c.txt", "new");
    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    EXPECT_EQ(outcome.result, "failed: The archive is in use by another backup.");
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(sb::test::runLogLines(outcome.log).back(), "failed: The archive is in use by another backup.");
    EXPECT_TRUE(readFile(m_settings.output_folder) == before);
}

// The archive and the log written inside a folder being backed up, and a file that fails to read: each has its
// line in the run's own words, and the result counts only the failure.
TEST_F(ScheduledRun, LogsFailedFilesAndLeavesItsOwnFilesOut) {
    writeFile(m_dir.path() / "data/locked.txt", "nobody may read this");
    ASSERT_EQ(::chmod(m_dir.str("data/locked.txt").c_str(), 0), 0);
    // A link into the kernel's views is no file of the user's: left out without a word.
    fs::create_symlink("/proc/self/mem", m_dir.path() / "data/mem");
    m_settings.output_folder = m_dir.str("data");
    sb::test::ScopedNoModeOverride noOverride;
    if (!noOverride.ready())
        GTEST_SKIP() << "cannot limit this thread's file access";
    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    EXPECT_EQ(outcome.result, "done, 1 item failed");
    EXPECT_TRUE(outcome.failed);
    const std::vector<std::string> lines = sb::test::runLogLines(outcome.log);
    const auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("filename: \"" + outcome.log + "\", error: the archive or log of this run is not stored in itself"))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("filename: \"" + m_dir.str("data/locked.txt") + "\", error: Cannot open file for read!"))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "done.");
    sb::ArchiveReader reader(outcome.archive);
    std::vector<std::string> stored;
    reader.listFiles(-1, [&](const x::archive_fileinfo& file) {
        stored.push_back(file.path_name);
        return true;
    });
    EXPECT_EQ(stored.size(), 2u) << ::testing::PrintToString(stored);
}

TEST_F(ScheduledRun, DeclaredPathsInVirtualFileSystemsAreLeftOutWithALineEach) {
    fs::create_directory_symlink("/proc/self", m_dir.path() / "self");
    m_settings.paths.push_back({"/proc/self", "Kernel"});
    m_settings.paths.push_back({m_dir.str("self"), "Kernel"});
    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    EXPECT_EQ(outcome.result, "done");
    const std::vector<std::string> lines = sb::test::runLogLines(outcome.log);
    for (const std::string& path : {std::string("/proc/self"), m_dir.str("self")}) {
        const std::string line =
            "filename: \"" + path + "\", skipped: it lies in a virtual file system of the system (/proc, /sys or /dev)";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << ::testing::PrintToString(lines);
    }
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "2 files have been found!") != lines.end())
        << ::testing::PrintToString(lines);
}

// A database a program holds in exclusive locking mode cannot be read as a snapshot: the run stores it as it is
// with its -wal file and its log says so; one that can be read is stored alone.
TEST_F(ScheduledRun, DatabasesAreStoredAsSnapshotsOrWithTheirWalFile) {
    sqlite3* locked = nullptr;
    sqlite3* shared = nullptr;
    ASSERT_EQ(sqlite3_open(m_dir.str("data/locked.sqlite").c_str(), &locked), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(m_dir.str("data/shared.sqlite").c_str(), &shared), SQLITE_OK);
    const auto exec = [](sqlite3* db, const char* sql) {
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    exec(locked, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
    exec(shared, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0");
    for (sqlite3* db : {locked, shared})
        exec(db, "create table t(x); insert into t values(1)");

    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    sqlite3_close(locked);
    sqlite3_close(shared);
    EXPECT_EQ(outcome.result, "done");
    const std::vector<std::string> lines = sb::test::runLogLines(outcome.log);
    const std::string prefix =
        "filename: \"" + m_dir.str("data/locked.sqlite") +
        "\", database stored as it is with its -wal file: the database is locked by another program";
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }),
        1)
        << ::testing::PrintToString(lines);
    sb::ArchiveReader reader(outcome.archive);
    std::vector<std::string> stored;
    reader.listFiles(-1, [&](const x::archive_fileinfo& file) {
        stored.push_back(fs::path(file.path_name).filename().string());
        return true;
    });
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored,
              (std::vector<std::string>{"a.txt", "b.txt", "locked.sqlite", "locked.sqlite-wal", "shared.sqlite"}));
}

TEST_F(ScheduledRun, WithoutAnOutputFolderNothingIsWritten) {
    m_settings.output_folder.clear();
    ::testing::internal::CaptureStderr();
    sb::scheduled_run(m_settings);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("scheduled backup skipped: no output folder is set"), std::string::npos) << said;
    EXPECT_TRUE(fs::is_empty(m_dir.path() / "out"));
}

TEST_F(ScheduledRun, AMissingOutputFolderWritesNothing) {
    m_settings.output_folder = m_dir.str("nowhere");
    runOnce();
    EXPECT_FALSE(fs::exists(m_dir.path() / "nowhere"));
    // Its log went to the service's own folder instead.
    const auto logs = filesWithExtension(m_dir.path() / "appdata/stowbox/logs", ".log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(readFile(logs[0]).find("failed to create archive file!"), std::string::npos);
}

// A stop request ends the run at the next chunk: nothing is committed and no archive is left behind.
TEST_F(ScheduledRun, AStoppedRunCommitsNothing) {
    std::mt19937 random(7);
    std::string noise(4 * 1024 * 1024, '\0');
    for (int f = 0; f < 8; ++f) {
        for (auto& c : noise)
            c = static_cast<char>(random());
        writeFile(m_dir.path() / ("big/" + std::to_string(f) + ".bin"), noise);
    }
    m_settings.paths = {{m_dir.str("big"), "Big"}};
    std::stop_source stop;
    std::jthread run([this, token = stop.get_token()] { sb::scheduled_run(m_settings, token); });
    // Wait until storing has begun.
    fs::path log;
    for (int i = 0; i < 500 && log.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto logs = filesWithExtension(m_dir.path() / "out", ".log");
        if (!logs.empty() && readFile(logs[0]).find("registry items have been found!") != std::string::npos)
            log = logs[0];
    }
    ASSERT_FALSE(log.empty());
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    run.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    const auto lines = sb::test::runLogLines(log.string());
    EXPECT_EQ(lines.back(), "failed: the service is stopping; nothing of this run has been committed");
    // A new archive appears only once complete, and its temporary file is gone: the folder holds the log only.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path() / "out"), {}), 1);
}

} // namespace

// Another user who may add to the output folder plants a link at the log name a run will use: the run writes
// nothing through it, and the file it points at keeps its content and mode.
TEST_F(ScheduledRun, ALinkPlantedAtTheLogNameIsNotWrittenThrough) {
    sb::test::ThrowawayUser other;
    if (!other.ready())
        GTEST_SKIP() << "needs root, setpriv and useradd to make another user";
    const fs::path out = m_dir.path() / "out";
    ASSERT_EQ(::chmod(out.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    const fs::path victim = m_dir.path() / "root-owned.conf";
    writeFile(victim, "root's own settings");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    // The names of every second the run may start in.
    const std::time_t now = std::time(nullptr);
    std::vector<fs::path> planted;
    for (std::time_t t = now; t < now + 30; ++t) {
        std::tm local{};
        ASSERT_NE(::localtime_r(&t, &local), nullptr);
        planted.push_back(sb::runFileNames(m_settings, local).log);
        ASSERT_EQ(::symlink(victim.c_str(), planted.back().c_str()), 0);
        ASSERT_EQ(::lchown(planted.back().c_str(), other.uid(), other.gid()), 0);
    }

    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);

    EXPECT_EQ(readFile(victim), "root's own settings");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    for (const fs::path& link : planted)
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    ASSERT_FALSE(outcome.log.empty());
    EXPECT_EQ(outcome.log.rfind(m_dir.str("appdata"), 0), 0u) << "the log went to the service's own folder instead";
    EXPECT_FALSE(fs::is_symlink(outcome.log));
    EXPECT_NE(readFile(outcome.log).find("creating archive file:"), std::string::npos);
}
