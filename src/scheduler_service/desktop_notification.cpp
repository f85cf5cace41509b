/*
 * Sends one urgent desktop notification through the freedesktop Notify call on the user's session
 * bus and reports whether it was accepted. The bus and each message are wrapped in unique_ptrs
 * with sd-bus deleters, so every early return releases what was opened. Only a failure the server
 * names, other than its absence, is written to the service log.
 */
#include "scheduler_service/desktop_notification.h"

#include "scheduler_service/service_log.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>

namespace sb {

namespace {

// A notification server that does not answer within this time is treated as absent.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

struct BusDeleter {
    // Flushes queued outgoing messages before closing and releasing the bus.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

} // namespace

bool notifyDesktop(const std::string& summary, const std::string& body) {
    sd_bus* rawBus = nullptr;
    if (sd_bus_open_user(&rawBus) < 0)
        return false; // no session bus: nobody to tell
    // Ownership is taken only after a successful open, so the failure path has nothing to release.
    std::unique_ptr<sd_bus, BusDeleter> bus(rawBus);

    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify") < 0)
        return false;
    std::unique_ptr<sd_bus_message, MessageDeleter> call(rawCall);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server decides)
    if (sd_bus_message_append(call.get(), "susss", "Stowbox Scheduler", 0u, "dialog-error", summary.c_str(),
                              body.c_str()) < 0 ||
        sd_bus_message_append_strv(call.get(), nullptr) < 0 ||
        sd_bus_message_open_container(call.get(), 'a', "{sv}") < 0 ||
        sd_bus_message_append(call.get(), "{sv}", "urgency", "y", static_cast<std::uint8_t>(2)) < 0 ||
        sd_bus_message_close_container(call.get()) < 0 || sd_bus_message_append(call.get(), "i", -1) < 0)
        return false;

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    const int r = sd_bus_call(bus.get(), call.get(), kCallTimeoutMicroseconds, &error, &rawReply);
    // Wrapped even when the call failed; a null reply is simply never released.
    std::unique_ptr<sd_bus_message, MessageDeleter> reply(rawReply);
    // No notification server on the bus (ServiceUnknown) stays silent. A failure without an error
    // name is not logged either.
    if (r < 0 && error.name != nullptr && sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) == 0)
        serviceLog(LOG_WARNING, std::string("desktop notification not shown: ") +
                                    (error.message != nullptr ? error.message : error.name));
    sd_bus_error_free(&error);
    return r >= 0;
}

} // namespace sb
