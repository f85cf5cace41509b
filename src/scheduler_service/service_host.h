// The scheduler service program, stowboxsch.
//
//   stowboxsch install     writes the systemd units "stowbox-scheduler.socket" and "stowbox-scheduler.service"
//                          (system units in /etc/systemd/system when run as root, otherwise user units in
//                          ~/.config/systemd/user), then runs "systemctl [--user] daemon-reload" and
//                          "enable --now" on both. systemd then listens on %t/stowbox/scheduler.sock and hands
//                          the socket to the service; the service still starts at login (or boot) by itself,
//                          since the timetable needs it whether a client comes or not.
//   stowboxsch uninstall   stops, disables and removes those units.
//   stowboxsch             runs the service in the foreground (systemd starts it that way): loads the settings,
//                          serves the socket systemd passed or else its own Unix socket (see
//                          scheduler_protocol/transport.h), checks the timetable every five seconds and starts
//                          backups.
//                          SIGTERM and SIGINT stop it: client connections are closed, a backup in progress gets
//                          up to 30 seconds to end (uncommitted work is rolled back), the settings are saved.
//   stowboxsch <other>     does nothing.
//
// STOWBOX_SYSTEMD_UNIT_DIR replaces the unit folder and STOWBOX_SYSTEMCTL the systemctl program (tests, and
// systems with systemd elsewhere). Start failures (another service on the socket, settings folder unusable) are written
// to syslog and standard error and end the program with status 1.
//
// For tests only: STOWBOX_SCHEDULER_TICK_MS (1..5000) shortens the timetable check period, and
// STOWBOX_SCHEDULER_NOW ("YYYY-MM-DD HH:MM:SS") makes the timetable's clock stand still at that local time, so
// that a run can be made due at once. Archive and log names and log times keep the real clock.
#pragma once

#include "scheduler_service/activator.h"
#include "scheduler_service/scheduler.h"

#include <chrono>
#include <string>

namespace sb {

inline constexpr const char* kServiceName = "Stowbox Scheduler";
inline constexpr const char* kUnitName = "stowbox-scheduler.service";
inline constexpr const char* kSocketUnitName = "stowbox-scheduler.socket";

struct ServiceOptions {
    Clock clock = localNow;
    std::chrono::milliseconds tick = std::chrono::seconds(5);
    std::chrono::milliseconds runStopWait = std::chrono::seconds(30);
    Scheduler::RunBody runBody; // empty: the scheduled backup run
};

// The defaults, with the test overrides above taken from the environment.
ServiceOptions serviceOptionsFromEnvironment();

// Runs the service until SIGTERM or SIGINT; returns the exit status.
int runService(const ServiceOptions& options = {});

int installService();
int uninstallService();

// The program's entry point, argument handling included.
int stowboxschMain(int argc, char** argv);

// The unit file text for the program at exePath.
std::string unitFileText(const std::string& exePath, bool systemUnit);
// The socket unit that systemd listens on for the service (%t/stowbox/scheduler.sock) and hands over at start.
std::string socketUnitText();

} // namespace sb
