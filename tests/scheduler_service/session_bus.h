// A private session bus for tests: a dbus-daemon of the test's own, and a listener that owns
// org.freedesktop.Notifications there and records every Notify call, answering as a notification server does.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sb::test {

struct Notification {
    std::string app;
    std::string summary;
    std::string body;
};

// A dbus-daemon with its own session bus, for the length of a test.
class PrivateBus {
public:
    PrivateBus() {
        // dbus-daemon forks and prints its address and then its pid to stdout, so the first fgets
        // reads the address and the second reads the pid. If popen fails or nothing is printed,
        // the address stays empty, and tests check for that.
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
        // m_pid is above zero only when the pid line was read. The daemon forked away from popen,
        // so pclose leaves it running and it is ended here.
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
        // If any setup step fails, the constructor returns early with m_ready false and no thread
        // started, so tests must check ready() before relying on the listener.
        if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0)
            return;
        // The signature follows the Notify method: app name, replaces id, icon, summary, body,
        // actions, hints and timeout in; one uint32 id out. The table is static and shared, and
        // each instance is passed as userdata.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &NotificationListener::onNotify, 0),
            SD_BUS_VTABLE_END,
        };
        // The object is added before the name is requested, so once a client can see the name,
        // Notify on that path already answers.
        if (sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                     vtable, this) < 0 ||
            sd_bus_request_name(m_bus, "org.freedesktop.Notifications", 0) < 0)
            return;
        m_ready = true;
        // sd_bus_process returns a positive value when it handled something, so the loop goes
        // again at once. Otherwise it waits at most 50,000 µs, which bounds how long the
        // destructor waits for m_stop to be seen.
        m_thread = std::thread([this] {
            while (!m_stop) {
                if (sd_bus_process(m_bus, nullptr) > 0)
                    continue;
                sd_bus_wait(m_bus, 50'000);
            }
        });
    }
    ~NotificationListener() {
        // The stop flag is set and the thread joined before the bus is closed, so the thread never
        // touches a closed bus.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        sd_bus_flush_close_unref(m_bus);
    }
    bool ready() const { return m_ready; }
    // Returns a copy taken under the lock, because onNotify appends from the bus thread.
    std::vector<Notification> received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    static int onNotify(sd_bus_message* m, void* self, sd_bus_error*) {
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        std::uint32_t replaces = 0;
        // Only the first five arguments are read; actions, hints and timeout are left unread.
        // replaces and icon are read just to step past them.
        if (const int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body); r < 0)
            return r;
        auto* listener = static_cast<NotificationListener*>(self);
        {
            std::lock_guard lock(listener->m_mutex);
            listener->m_received.push_back({app, summary, body});
        }
        // Every call is answered with id 1, whatever it replaces.
        return sd_bus_reply_method_return(m, "u", 1u);
    }

    sd_bus* m_bus = nullptr;
    bool m_ready = false;
    // Atomic because the test thread writes it while the bus thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Notification> m_received;
};

} // namespace sb::test
