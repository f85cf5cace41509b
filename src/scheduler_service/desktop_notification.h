// Desktop notifications of the service: org.freedesktop.Notifications' Notify method on the user's session bus
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). Without a session bus, or without a notification
// server on it, nothing happens: a notification is a courtesy, the run's log and the service log hold the facts.
#pragma once

#include <string>

namespace sb {

// Sends one notification from "Stowbox Scheduler"; true when the notification server accepted it.
bool notifyDesktop(const std::string& summary, const std::string& body);

} // namespace sb
