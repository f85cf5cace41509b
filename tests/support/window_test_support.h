// Shared parts of the window tests of both programs: a temporary home for the life of a test (its own config,
// data and state folders, registry folder, Wine prefix and system data folders, so the machine's mime database
// and desktop entries play no part, and no shipped profile scripts), and helpers to write profile scripts, to
// answer modal windows, to start stand-in companion programs and to save what a window looks like.
#pragma once

#include "profiles/catalogue.h"
#include "profiles/script_host.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace sb::test {

class WindowHome {
public:
    WindowHome()
        : m_home("HOME", m_dir.str("home"))
        , m_config("XDG_CONFIG_HOME", m_dir.str("home/.config"))
        , m_data("XDG_DATA_HOME", m_dir.str("home/.local/share"))
        , m_state("XDG_STATE_HOME", m_dir.str("home/.local/state"))
        , m_dataDirs("XDG_DATA_DIRS", m_dir.str("system"))
        , m_registry("STOWBOX_REGISTRY", m_dir.str("registry"))
        , m_prefix("WINEPREFIX", m_dir.str("wine"))
        , m_shipped("STOWBOX_DATA_DIR", "") {
        // The folders these name default to the ones above; a value from the caller's environment would not.
        for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"})
            ::unsetenv(name);
        for (const char* folder :
             {"home/.config/stowbox/scripts", "home/.config/stowbox/icons", "system", "registry", "wine"})
            std::filesystem::create_directories(m_dir.path() / folder);
    }

    std::filesystem::path root() const { return m_dir.path(); }
    std::string str(const std::string& child) const { return m_dir.str(child); }
    std::filesystem::path home() const { return m_dir.path() / "home"; }
    std::filesystem::path config() const { return home() / ".config"; }
    std::filesystem::path data() const { return home() / ".local/share"; }
    // The user's scripts and icons folders, where the programs look for them.
    std::filesystem::path scripts() const { return config() / "stowbox/scripts"; }
    std::filesystem::path icons() const { return config() / "stowbox/icons"; }

    void script(const std::string& name, const std::string& text) const { writeFile(scripts() / name, text); }
    // Writes one script and runs the scripts folder into catalogue.
    void runScript(ProfileCatalogue& catalogue, const std::string& text) const {
        script("profiles.lua", text);
        catalogue.clear();
        ScriptHost(catalogue).run_folder(scripts().string());
    }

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

// Calls answer with the next visible modal window of type T, from inside that window's own event loop, e.g. to
// fill and accept it. Gives up after timeoutMs. The flag tells afterwards whether such a window was seen.
template <typename T = QWidget>
std::shared_ptr<bool> whenModal(std::type_identity_t<std::function<void(T*)>> answer, int timeoutMs = 30000) {
    auto seen = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, seen, waited, timeoutMs] {
        T* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (window && window->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *seen = true;
            answer(window);
            return;
        }
        *waited += timer->interval();
        if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return seen;
}

// While it lives, closes every modal window that opens and counts them: for checks that an action shows none. A
// modal window runs inside the action, so the count is final once the action has returned.
class ModalCloser {
public:
    ModalCloser() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++m_closed;
                modal->close();
            }
        });
        m_timer.start(10);
    }
    int closed() const { return m_closed; }

private:
    QTimer m_timer;
    int m_closed = 0;
};

// Ends a modal window a failed check left open, so the test reports instead of hanging.
inline void closeModal(QDialog* window) {
    if (window->isVisible())
        window->done(QDialog::Rejected);
}

// True while a window of type T is shown.
template <typename T> bool windowShown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<T*>(widget) && widget->isVisible())
            return true;
    }
    return false;
}

// A shell script at path that writes its arguments, one per line, to the file named by $STANDIN_RECORD_<NAME>.
inline void writeStandIn(const std::filesystem::path& path, const std::string& recordVariable) {
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$" + recordVariable + "\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Saves what a person would see of the window under build/, to look at.
inline void savePicture(QWidget* window, const QString& name) {
    const QString path = QStringLiteral(STOWBOX_BINARY_DIR "/%1").arg(name);
    QVERIFY(window->grab().toImage().save(path));
}

} // namespace sb::test
