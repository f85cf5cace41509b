// Failed scheduled runs on a real private session bus: a dbus-daemon of the test's own, and a listener that owns
// org.freedesktop.Notifications there and records what it is sent. Also what a run records for
// "stowbox-cli scheduler show", and where its log goes when the output folder takes none.
#include "scheduler_service/desktop_notification.h"
#include "scheduler_service/run_state.h"
#include "scheduler_service/scheduled_run.h"
#include "scheduler_service/scheduler.h"
#include "scheduler_service/service_process.h"
#include "scheduler_service/session_bus.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;

using sb::test::Notification;
using sb::test::NotificationListener;
using sb::test::PrivateBus;

// The registry, APPDATA and XDG_RUNTIME_DIR are pointed into the temporary folder, and the output
// folder does not exist, so a run fails when it creates the archive. m_dir is declared first, so
// it exists before the ScopedEnv members read its paths.
class FailedRun : public ::testing::Test {
protected:
    void SetUp() override {
        sb::test::writeFile(m_dir.path() / "data/a.txt", "alpha");
        m_settings.enable = true;
        m_settings.type = 0;
        m_settings.hours = 1;
        m_settings.start_hour = 10;
        m_settings.paths = {{m_dir.str("data"), "Docs"}};
        m_settings.output_folder = m_dir.str("gone"); // no such folder
    }

    sb::test::TempDir m_dir;
    sb::test::ScopedEnv m_registry{"STOWBOX_REGISTRY", m_dir.str("registry")};
    sb::test::ScopedEnv m_appdata{"APPDATA", m_dir.str("appdata")};
    sb::test::ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_dir.str()};
    x::scheduler_settings m_settings;
};

TEST_F(FailedRun, IsNotifiedOnTheSessionBusWithItsLogInTheServiceFolder) {
    // The bus is started, then the session address set, then the listener connected, so the name
    // is owned before the run tries to notify.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon is needed for this test";
    sb::test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    NotificationListener listener(bus.address());
    ASSERT_TRUE(listener.ready());

    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    EXPECT_TRUE(outcome.failed);
    // The result names the archive file that could not be created.
    EXPECT_EQ(outcome.result, "failed: cannot create archive file " + outcome.archive);
    // The output folder takes no log, so it is in the service's own folder, and it says what went wrong.
    EXPECT_EQ(fs::path(outcome.log).parent_path(), m_dir.path() / "appdata/stowbox/logs");
    EXPECT_NE(sb::test::readFile(outcome.log).find("failed to create archive file!\r\n"), std::string::npos);

    const std::vector<Notification> got = listener.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app, "Stowbox Scheduler");
    EXPECT_EQ(got[0].summary, "Scheduled backup failed");
    // The body joins the run's result and its log path with "\nLog: ".
    EXPECT_EQ(got[0].body, outcome.result + "\nLog: " + outcome.log);

    // A run that succeeds tells nobody.
    fs::create_directories(m_dir.path() / "out");
    m_settings.output_folder = m_dir.str("out");
    const sb::RunOutcome good = sb::scheduled_run(m_settings);
    EXPECT_FALSE(good.failed);
    EXPECT_EQ(good.result, "done");
    // The successful run adds no call: there is still only the failed run's notification.
    EXPECT_EQ(listener.received().size(), 1u);
}

TEST_F(FailedRun, WithoutASessionBusNothingIsSentAndNothingFails) {
    // The address points at a socket that was never created, so notifyDesktop returns false. The
    // failed run still writes its log.
    sb::test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.str("no-bus"));
    EXPECT_FALSE(sb::notifyDesktop("summary", "body"));
    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(fs::exists(outcome.log));

    // A bus without a notification server is the same.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    sb::test::ScopedEnv real("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // This bus is up but nobody owns org.freedesktop.Notifications, so sending fails in the same
    // way.
    EXPECT_FALSE(sb::notifyDesktop("summary", "body"));
}

TEST_F(FailedRun, TheSchedulerRecordsTheLastRunAndTheNextRunTime) {
    sb::test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.str("no-bus"));
    const std::string statePath = m_dir.str("state.dat");
    sb::LocalTime now = sb::makeLocalTime(2024, 4, 2, 10);
    {
        // A null run body makes the scheduler do a real run: the recorded failed result below
        // comes from the missing output folder.
        sb::Scheduler scheduler(
            m_settings, [&now] { return now; }, nullptr, statePath);
        scheduler.scheduler_tick();
        // The deadline bounds the wait to 30 s, so a run that never ends fails the assertion
        // instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (scheduler.run_in_progress() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(scheduler.run_in_progress());
    }
    const auto state = sb::loadRunState(statePath);
    ASSERT_TRUE(state);
    // Hourly from 10:00, checked at 10:00: the due run steps the next time to 11:00, and that is
    // what the state records.
    EXPECT_EQ(state->nextRun, "2024-04-02 11:00:00");
    // rfind with position 0 is a prefix test: the archive lies inside the missing "gone" folder.
    EXPECT_EQ(state->lastArchive.rfind(m_dir.str("gone/"), 0), 0u);
    EXPECT_EQ(state->lastResult, "failed: cannot create archive file " + state->lastArchive);
    EXPECT_EQ(fs::path(state->lastLog).parent_path(), m_dir.path() / "appdata/stowbox/logs");
    // 19 characters is the length of "YYYY-MM-DD HH:MM:SS".
    EXPECT_EQ(state->lastStart.size(), 19u);

    // Switched off: no next run; the last run stays on record.
    m_settings.enable = false;
    {
        sb::Scheduler scheduler(
            m_settings, [&now] { return now; }, nullptr, statePath);
        scheduler.scheduler_tick();
    }
    const auto off = sb::loadRunState(statePath);
    ASSERT_TRUE(off);
    // A disabled tick records an empty next run but leaves the last run's fields as they were.
    EXPECT_EQ(off->nextRun, "");
    EXPECT_EQ(off->lastResult, state->lastResult);
}

TEST(RunState, RoundTripsAndKeepsValuesOnTheirLines) {
    sb::test::TempDir dir;
    EXPECT_FALSE(sb::loadRunState(dir.str("none.dat")));
    // The archive path holds a newline. It loads back with a space in its place, so each value
    // stays on its own line in the file.
    sb::RunState state{"2024-04-02 10:00:00", "/b/x\ny.bk", "/b/x.log", "done", "2024-04-02 11:00:00"};
    sb::saveRunState(dir.str("s.dat"), state);
    const auto back = sb::loadRunState(dir.str("s.dat"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->lastArchive, "/b/x y.bk");
    EXPECT_EQ(back->nextRun, state.nextRun);
    EXPECT_EQ(back->lastResult, "done");
}

} // namespace
