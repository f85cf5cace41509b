// Failed scheduled runs on a real private session bus: a dbus-daemon of the test's own, and a listener that owns
// org.freedesktop.Notifications there and records what it is sent. Also what a run records for
// "stowbox-cli scheduler show", and where its log goes when the output folder takes none.
#include "scheduler_service/desktop_notification.h"
#include "scheduler_service/run_state.h"
#include "scheduler_service/scheduled_run.h"
#include "scheduler_service/scheduler.h"
#include "scheduler_service/service_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct Notification {
    std::string app;
    std::string summary;
    std::string body;
};

// A dbus-daemon with its own session bus, for the length of a test.
class PrivateBus {
public:
    PrivateBus() {
        std::FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (out == nullptr)
            return;
        char line[512];
        if (std::fgets(line, sizeof line, out) != nullptr)
            m_address = std::string(line, std::strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, out) != nullptr)
            m_pid = std::atoi(line);
        ::pclose(out);
    }
    ~PrivateBus() {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    const std::string& address() const { return m_address; }

private:
    std::string m_address;
    pid_t m_pid = 0;
};

// Owns org.freedesktop.Notifications on the bus and answers Notify as a notification server does.
class NotificationListener {
public:
    explicit NotificationListener(const std::string& address) {
        if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0)
            return;
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &NotificationListener::onNotify, 0),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                     vtable, this) < 0 ||
            sd_bus_request_name(m_bus, "org.freedesktop.Notifications", 0) < 0)
            return;
        m_ready = true;
        m_thread = std::thread([this] {
            while (!m_stop) {
                if (sd_bus_process(m_bus, nullptr) > 0)
                    continue;
                sd_bus_wait(m_bus, 50'000);
            }
        });
    }
    ~NotificationListener() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        sd_bus_flush_close_unref(m_bus);
    }
    bool ready() const { return m_ready; }
    std::vector<Notification> received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    static int onNotify(sd_bus_message* m, void* self, sd_bus_error*) {
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        std::uint32_t replaces = 0;
        if (const int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body); r < 0)
            return r;
        auto* listener = static_cast<NotificationListener*>(self);
        {
            std::lock_guard lock(listener->m_mutex);
            listener->m_received.push_back({app, summary, body});
        }
        return sd_bus_reply_method_return(m, "u", 1u);
    }

    sd_bus* m_bus = nullptr;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Notification> m_received;
};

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
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon is needed for this test";
    sb::test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    NotificationListener listener(bus.address());
    ASSERT_TRUE(listener.ready());

    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.result, "failed: cannot create archive file " + outcome.archive);
    // The output folder takes no log, so it is in the service's own folder, and it says what went wrong.
    EXPECT_EQ(fs::path(outcome.log).parent_path(), m_dir.path() / "appdata/stowbox/logs");
    EXPECT_NE(sb::test::readFile(outcome.log).find("failed to create archive file!\r\n"), std::string::npos);

    const std::vector<Notification> got = listener.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app, "Stowbox Scheduler");
    EXPECT_EQ(got[0].summary, "Scheduled backup failed");
    EXPECT_EQ(got[0].body, outcome.result + "\nLog: " + outcome.log);

    // A run that succeeds tells nobody.
    fs::create_directories(m_dir.path() / "out");
    m_settings.output_folder = m_dir.str("out");
    const sb::RunOutcome good = sb::scheduled_run(m_settings);
    EXPECT_FALSE(good.failed);
    EXPECT_EQ(good.result, "done");
    EXPECT_EQ(listener.received().size(), 1u);
}

TEST_F(FailedRun, WithoutASessionBusNothingIsSentAndNothingFails) {
    sb::test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.str("no-bus"));
    EXPECT_FALSE(sb::notifyDesktop("summary", "body"));
    const sb::RunOutcome outcome = sb::scheduled_run(m_settings);
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(fs::exists(outcome.log));

    // A bus without a notification server is the same.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    sb::test::ScopedEnv real("DBUS_SESSION_BUS_ADDRESS", bus.address());
    EXPECT_FALSE(sb::notifyDesktop("summary", "body"));
}

TEST_F(FailedRun, TheSchedulerRecordsTheLastRunAndTheNextRunTime) {
    sb::test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.str("no-bus"));
    const std::string statePath = m_dir.str("state.dat");
    sb::LocalTime now = sb::makeLocalTime(2024, 4, 2, 10);
    {
        sb::Scheduler scheduler(
            m_settings, [&now] { return now; }, nullptr, statePath);
        scheduler.scheduler_tick();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (scheduler.run_in_progress() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(scheduler.run_in_progress());
    }
    const auto state = sb::loadRunState(statePath);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->nextRun, "2024-04-02 11:00:00");
    EXPECT_EQ(state->lastArchive.rfind(m_dir.str("gone/"), 0), 0u);
    EXPECT_EQ(state->lastResult, "failed: cannot create archive file " + state->lastArchive);
    EXPECT_EQ(fs::path(state->lastLog).parent_path(), m_dir.path() / "appdata/stowbox/logs");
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
    EXPECT_EQ(off->nextRun, "");
    EXPECT_EQ(off->lastResult, state->lastResult);
}

TEST(RunState, RoundTripsAndKeepsValuesOnTheirLines) {
    sb::test::TempDir dir;
    EXPECT_FALSE(sb::loadRunState(dir.str("none.dat")));
    sb::RunState state{"2024-04-02 10:00:00", "/b/x\ny.bk", "/b/x.log", "done", "2024-04-02 11:00:00"};
    sb::saveRunState(dir.str("s.dat"), state);
    const auto back = sb::loadRunState(dir.str("s.dat"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->lastArchive, "/b/x y.bk");
    EXPECT_EQ(back->nextRun, state.nextRun);
    EXPECT_EQ(back->lastResult, "done");
}

} // namespace
