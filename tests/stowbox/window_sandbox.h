// A temporary home for window tests: its own config, data and state folders, registry folder, Wine prefix and
// system data folders (so the machine's mime database and desktop entries play no part), no shipped profile
// scripts, plus helpers to
// write profile scripts, to answer modal dialogs, and stand-in companion programs that record their arguments.
#pragma once

#include "support/temp_dir.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

namespace sb::test {

class WindowSandbox {
public:
    WindowSandbox()
        : m_home("HOME", m_dir.str("home"))
        , m_config("XDG_CONFIG_HOME", m_dir.str("home/.config"))
        , m_data("XDG_DATA_HOME", m_dir.str("home/.local/share"))
        , m_state("XDG_STATE_HOME", m_dir.str("home/.local/state"))
        , m_dataDirs("XDG_DATA_DIRS", m_dir.str("system"))
        , m_registry("STOWBOX_REGISTRY", m_dir.str("registry"))
        , m_prefix("WINEPREFIX", m_dir.str("wine"))
        , m_shipped("STOWBOX_DATA_DIR", "") {
        for (const char* folder :
             {"home/.config/stowbox/scripts", "home/.config/stowbox/icons", "system", "registry", "wine"})
            std::filesystem::create_directories(m_dir.path() / folder);
    }

    std::filesystem::path root() const { return m_dir.path(); }
    std::filesystem::path home() const { return m_dir.path() / "home"; }
    std::filesystem::path config() const { return home() / ".config"; }
    std::filesystem::path data() const { return home() / ".local/share"; }
    std::filesystem::path scripts() const { return config() / "stowbox/scripts"; }
    std::filesystem::path icons() const { return config() / "stowbox/icons"; }

    void script(const std::string& name, const std::string& text) const { writeFile(scripts() / name, text); }

private:
    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_config;
    ScopedEnv m_data;
    ScopedEnv m_state;
    ScopedEnv m_dataDirs;
    ScopedEnv m_registry;
    ScopedEnv m_prefix;
    ScopedEnv m_shipped; // only the test's own scripts run
};

// Calls answer with the next modal dialog that opens (polling the event loop), e.g. to fill and accept it.
// Returns a flag that tells afterwards whether a dialog was seen.
inline std::shared_ptr<bool> whenModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000) {
    auto seen = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, seen, waited, timeoutMs] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            *seen = true;
            answer(modal);
            return;
        }
        *waited += 20;
        if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return seen;
}

// A shell script at path that writes its arguments, one per line, to the file named by $STANDIN_RECORD_<NAME>.
inline void writeStandIn(const std::filesystem::path& path, const std::string& recordVariable) {
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$" + recordVariable + "\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace sb::test
