#include "scheduler_service/service_host.h"

#include "common/env_path.h"
#include "common/text.h"
#include "scheduler_protocol/transport.h"
#include "scheduler_service/persistence.h"
#include "scheduler_service/request_handler.h"
#include "scheduler_service/service_log.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

extern char** environ;

namespace sb {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Windows' code for "the service already exists", which install reports for an existing unit.
constexpr int kServiceExists = 1073;
// Windows' code for "the service does not exist".
constexpr int kServiceMissing = 1060;

// How many entries of each kind that peers cause (refused connections, dropped lines, closed connections) the
// log takes in a minute.
constexpr int kPeerEntriesPerMinute = 20;

void startFailure(const std::string& text) {
    serviceLogAndStderr(LOG_ERR, text);
}

// How long the service waits for more changes before it saves them, and how long it puts a save off at most.
constexpr std::chrono::milliseconds kSaveDelay(250);
constexpr std::chrono::milliseconds kSaveDelayLimit(2000);

// The listening socket systemd handed over (socket activation), or -1 when the service makes its own.
int activatedSocket() {
    const int count = ::sd_listen_fds(1);
    if (count < 1)
        return -1;
    if (count > 1)
        serviceLog(LOG_WARNING, "systemd passed " + std::to_string(count) + " sockets; only the first is used");
    const int fd = SD_LISTEN_FDS_START;
    if (::sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        serviceLog(LOG_WARNING, "the socket systemd passed is not a listening Unix stream socket; it is not used");
        return -1;
    }
    return fd;
}

// Where the service records its runs; nothing when the settings folder is unusable (the start reports that).
std::string statePathOrNothing() {
    try {
        return runStatePath();
    } catch (const std::exception&) {
        return {};
    }
}

// The I/O loop with the listening socket, the sessions, the timer and the stop signals.
class Service {
public:
    explicit Service(const ServiceOptions& options)
        : m_options(options)
        , m_scheduler(x::settings(), options.clock, options.runBody, statePathOrNothing())
        , m_timer(m_io)
        , m_saveTimer(m_io)
        , m_signals(m_io, SIGTERM, SIGINT) {}

    int run() {
        try {
            if (settings_exist())
                load_settings();
            else
                x::settings().clear_fixed();
            const std::string folder = fs::path(settings_file_path("scheduler.dat")).parent_path().string();
            if (::access(folder.c_str(), W_OK | X_OK) != 0)
                throw std::runtime_error("the settings folder " + folder + " is not writable: " + std::strerror(errno));
        } catch (const std::exception& e) {
            startFailure(std::string("cannot start: ") + e.what());
            return 1;
        }
        const int activated = activatedSocket();
        const std::string where =
            activated >= 0 ? std::string("the socket systemd passed") : x::scheduler_socket_path();
        try {
            m_server =
                activated >= 0 ? std::make_unique<x::server>(m_io, activated) : std::make_unique<x::server>(m_io);
        } catch (const std::exception& e) {
            startFailure("cannot listen on " + where + ": " + e.what());
            return 1;
        }
        m_server->set_end_of_batch([this] {
            m_scheduler.reset_activator();
            saveIfChanged();
        });
        m_server->set_line_handler([this](x::session& s, const std::string& line) {
            // A completed batch, and anything a client is answered from, is on disk before the answer leaves.
            // The item list has no closing line: the first line that is not an item ends it.
            if (m_dirty && ((m_itemsDirty && !is_item_line(line)) || is_answered_request(line)))
                saveIfChanged();
            const LineEffect effect = handle_line(s, line);
            if (effect.changed) {
                m_dirty = true;
                m_itemsDirty = m_itemsDirty || effect.items_changed;
                scheduleSave();
            }
        });
        m_server->set_error_handler([this](const std::string& line, const std::string& what) {
            m_droppedLines.log(LOG_WARNING,
                               "dropped a line that is not a valid command (" + what + "): " + logText(line));
        });
        m_server->set_closed_handler([this](const std::string& peer, const std::string& why) {
            m_closedSessions.log(LOG_WARNING, "closed the connection from " + peer + ": " + why);
        });
        m_server->set_refused_handler([this](const std::string& peer, const std::string& why) {
            m_refusedPeers.log(LOG_WARNING, "refused a connection from " + peer + ": " + why);
        });
        m_server->set_accept_error_handler([this](const boost::system::error_code& ec) {
            // A shortage of descriptors can last: say so at most once a minute while it does.
            const auto now = std::chrono::steady_clock::now();
            if (m_lastAcceptError && now - *m_lastAcceptError < std::chrono::minutes(1))
                return;
            m_lastAcceptError = now;
            serviceLog(LOG_ERR, "accepting a connection failed (" + ec.message() + "); trying again");
        });
        m_server->start_accept();

        m_signals.async_wait([this](const boost::system::error_code& ec, int signo) {
            if (ec)
                return;
            serviceLog(LOG_INFO, std::string("stopping on ") + (signo == SIGTERM ? "SIGTERM" : "SIGINT"));
            stop();
        });
        armTimer();
        serviceLog(LOG_INFO, "started, listening on " + (m_server->path().empty() ? where : m_server->path()));

        for (;;) {
            try {
                m_io.run();
                break;
            } catch (const std::exception& e) {
                serviceLog(LOG_ERR, std::string("a handler failed: ") + e.what());
            }
        }

        if (m_scheduler.run_in_progress())
            serviceLog(LOG_INFO, "waiting for the backup in progress to end");
        const bool runEnded = m_scheduler.stop_run(m_options.runStopWait);
        int status = 0;
        try {
            save_settings();
        } catch (const std::exception& e) {
            serviceLog(LOG_ERR, std::string("cannot save the settings: ") + e.what());
            status = 1;
        }
        if (!runEnded) {
            // The run's transaction is still open; SQLite's journal rolls it back when the archive is next
            // opened, so leaving now keeps the archive as it was before the run.
            serviceLog(LOG_ERR, "the backup in progress did not end within the stop time; it is abandoned and "
                                "nothing of it is committed");
            std::fflush(nullptr);
            std::_Exit(status);
        }
        serviceLog(LOG_INFO, "stopped");
        return status;
    }

private:
    void armTimer() {
        m_timer.expires_after(m_options.tick);
        m_timer.async_wait([this](const boost::system::error_code& ec) {
            if (ec)
                return;
            try {
                m_scheduler.scheduler_tick();
            } catch (const std::exception& e) {
                serviceLog(LOG_ERR, std::string("timetable check failed: ") + e.what());
            }
            armTimer();
        });
    }

    // Pages send one line at a time, and a save flushes three files: changes that end no batch are saved
    // together once the client has paused for a moment, and at the latest a little while after the first.
    void scheduleSave() {
        const auto now = std::chrono::steady_clock::now();
        if (!m_firstUnsaved)
            m_firstUnsaved = now;
        m_saveTimer.expires_at(std::min(now + kSaveDelay, *m_firstUnsaved + kSaveDelayLimit));
        m_saveTimer.async_wait([this](const boost::system::error_code& ec) {
            if (!ec)
                saveIfChanged();
        });
    }

    void saveIfChanged() {
        m_saveTimer.cancel();
        m_firstUnsaved.reset();
        if (!m_dirty)
            return;
        try {
            save_settings();
            m_dirty = false;
            m_itemsDirty = false;
            m_saveFailed = false;
        } catch (const std::exception& e) {
            if (!m_saveFailed)
                serviceLog(LOG_ERR, std::string("cannot save the settings: ") + e.what());
            m_saveFailed = true;
        }
    }

    void stop() {
        boost::system::error_code ignored;
        m_timer.cancel();
        m_saveTimer.cancel(); // the settings are saved once the loop has ended
        m_signals.cancel(ignored);
        m_server->stop();
        m_server->close_sessions();
    }

    ServiceOptions m_options;
    Scheduler m_scheduler;
    asio::io_context m_io;
    asio::steady_timer m_timer;
    asio::steady_timer m_saveTimer;
    asio::signal_set m_signals;
    std::unique_ptr<x::server> m_server;
    bool m_dirty = false;      // changes not yet on disk
    bool m_itemsDirty = false; // among them, an item batch that no line has ended yet
    bool m_saveFailed = false;
    std::optional<std::chrono::steady_clock::time_point> m_firstUnsaved;
    std::optional<std::chrono::steady_clock::time_point> m_lastAcceptError;
    // Peers decide how often these happen: each kind is logged a limited number of times a minute.
    LogRateLimit m_refusedPeers{kPeerEntriesPerMinute};
    LogRateLimit m_droppedLines{kPeerEntriesPerMinute};
    LogRateLimit m_closedSessions{kPeerEntriesPerMinute};
};

// systemctl with the arguments, "--user" first for a user unit; its exit status, or 127 when it cannot run.
int systemctl(const std::vector<std::string>& args) {
    const char* custom = std::getenv("STOWBOX_SYSTEMCTL");
    std::vector<std::string> argv = {custom && *custom ? custom : "systemctl"};
    if (::geteuid() != 0)
        argv.push_back("--user");
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0)
        return 127;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

fs::path unitFolder() {
    const char* custom = std::getenv("STOWBOX_SYSTEMD_UNIT_DIR");
    if (custom && *custom)
        return custom;
    if (::geteuid() == 0)
        return "/etc/systemd/system";
    return fs::path(envValue("APPDATA").value_or("")) / "systemd" / "user";
}

// A path as one word of a unit's ExecStart line.
std::string unitQuoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        if (c == '$')
            out += '$';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string unitFileText(const std::string& exePath, bool systemUnit) {
    return std::string("[Unit]\n"
                       "Description=Stowbox Scheduler\n"
                       "Requires=") +
           kSocketUnitName + "\nAfter=" + kSocketUnitName +
           " network.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           unitQuoted(exePath) +
           "\n"
           "Restart=on-failure\n"
           "TimeoutStopSec=45\n"
           "\n"
           "[Install]\n"
           "WantedBy=" +
           (systemUnit ? "multi-user.target" : "default.target") + "\nAlso=" + kSocketUnitName + "\n";
}

std::string socketUnitText() {
    return "[Unit]\n"
           "Description=Stowbox Scheduler socket\n"
           "\n"
           "[Socket]\n"
           "ListenStream=%t/stowbox/scheduler.sock\n"
           "SocketMode=0600\n"
           "DirectoryMode=0700\n"
           "RemoveOnStop=yes\n"
           "\n"
           "[Install]\n"
           "WantedBy=sockets.target\n";
}

ServiceOptions serviceOptionsFromEnvironment() {
    ServiceOptions options;
    if (const char* text = std::getenv("STOWBOX_SCHEDULER_TICK_MS"); text && *text) {
        char* end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        if (*end == '\0' && ms >= 1 && ms <= 5000)
            options.tick = std::chrono::milliseconds(ms);
        else
            serviceLog(LOG_WARNING, std::string("STOWBOX_SCHEDULER_TICK_MS ignored: ") + text);
    }
    if (const char* text = std::getenv("STOWBOX_SCHEDULER_NOW"); text && *text) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
        char rest = 0;
        if (std::sscanf(text, "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &sec, &rest) == 6 && mo >= 1 && mo <= 12 &&
            d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && sec >= 0 && sec <= 59) {
            const LocalTime fixed = makeLocalTime(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, sec);
            options.clock = [fixed] { return fixed; };
            serviceLog(LOG_WARNING, std::string("the timetable's clock stands at ") + text);
        } else {
            serviceLog(LOG_WARNING, std::string("STOWBOX_SCHEDULER_NOW ignored: ") + text);
        }
    }
    return options;
}

int runService(const ServiceOptions& options) {
    Service service(options);
    return service.run();
}

namespace {

// 0, or why the file could not be written whole.
int writeUnitFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out ? 0 : (errno ? errno : EIO);
}

} // namespace

int installService() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        std::printf("Cannot install service (%d)\n", errno);
        return 1;
    }
    exe[n] = '\0';
    const fs::path folder = unitFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        std::printf("OpenSCManager failed (%d)\n", ec ? ec.value() : ENOTDIR);
        return 1;
    }
    const fs::path unit = folder / kUnitName;
    const fs::path socketUnit = folder / kSocketUnitName;
    if (fs::exists(fs::symlink_status(unit, ec)) || fs::exists(fs::symlink_status(socketUnit, ec))) {
        std::printf("CreateService failed (%d)\n", kServiceExists);
        return 1;
    }
    const auto removeUnits = [&] {
        fs::remove(unit, ec);
        fs::remove(socketUnit, ec);
    };
    int err = writeUnitFile(socketUnit, socketUnitText());
    if (err == 0)
        err = writeUnitFile(unit, unitFileText(exe, ::geteuid() == 0));
    if (err != 0) {
        removeUnits();
        std::printf("CreateService failed (%d)\n", err);
        return 1;
    }
    if (const int status = systemctl({"daemon-reload"}); status != 0) {
        removeUnits();
        std::printf("CreateService failed (%d)\n", status);
        return 1;
    }
    std::printf("Service installed successfully\n");
    if (const int status = systemctl({"enable", "--now", kSocketUnitName, kUnitName}); status != 0) {
        std::fprintf(stderr, "systemctl enable --now %s %s failed (%d)\n", kSocketUnitName, kUnitName, status);
        return 1;
    }
    return 0;
}

int uninstallService() {
    const fs::path unit = unitFolder() / kUnitName;
    const fs::path socketUnit = unitFolder() / kSocketUnitName;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(unit, ec))) {
        std::printf("OpenService failed (%d)\n", kServiceMissing);
        return 1;
    }
    // An installation from before the socket unit has none to stop or disable.
    const bool hasSocketUnit = fs::exists(fs::symlink_status(socketUnit, ec));
    std::vector<std::string> units = {kUnitName};
    if (hasSocketUnit)
        units.insert(units.begin(), kSocketUnitName);
    std::vector<std::string> stop = {"stop", "--no-block"};
    stop.insert(stop.end(), units.begin(), units.end());
    systemctl(stop);
    std::vector<std::string> disable = {"disable"};
    disable.insert(disable.end(), units.begin(), units.end());
    if (const int status = systemctl(disable); status != 0) {
        std::printf("DeleteService failed (%d)\n", status);
        return 1;
    }
    for (const fs::path& file : {unit, socketUnit}) {
        fs::remove(file, ec);
        if (ec) {
            std::printf("DeleteService failed (%d)\n", ec.value());
            return 1;
        }
    }
    systemctl({"daemon-reload"});
    std::printf("Service deleted successfully\n");
    return 0;
}

int stowboxschMain(int argc, char** argv) {
    // A system service gets no HOME from systemd; the settings belong in the account's own home all the same.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr)
            ::setenv("HOME", pw->pw_dir, 1);
    }
    if (argc == 2) {
        const std::string arg = argv[1];
        if (iequals(arg, "install"))
            return installService();
        if (iequals(arg, "uninstall"))
            return uninstallService();
        return 0;
    }
    return runService(serviceOptionsFromEnvironment());
}

} // namespace sb
