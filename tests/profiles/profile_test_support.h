// A sandbox for profile tests: a fake home folder with its own config and data folders, its own registry
// folder and a debug log captured in memory, plus helpers to run scripts and read what they declared.
#pragma once

#include "profiles/catalogue.h"
#include "profiles/debug_log.h"
#include "profiles/script_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sb::test {

class ProfileSandbox {
public:
    ProfileSandbox()
        : m_home("HOME", m_dir.str("home"))
        , m_config("XDG_CONFIG_HOME", m_dir.str("home/.config"))
        , m_data("XDG_DATA_HOME", m_dir.str("home/.local/share"))
        , m_state("XDG_STATE_HOME", m_dir.str("home/.local/state"))
        , m_registry("STOWBOX_REGISTRY", m_dir.str("registry"))
        , m_prefix("WINEPREFIX", m_dir.str("home/.wine-unused")) {
        std::filesystem::create_directories(m_dir.path() / "home");
        std::filesystem::create_directories(m_dir.path() / "registry");
        m_previousSink = setDebugLogSink([this](const std::string& line) {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        });
    }
    ~ProfileSandbox() { setDebugLogSink(std::move(m_previousSink)); }

    std::filesystem::path root() const { return m_dir.path(); }
    std::filesystem::path home() const { return m_dir.path() / "home"; }
    std::filesystem::path scripts() const { return m_dir.path() / "scripts"; }

    void script(const std::string& name, const std::string& text) const { writeFile(scripts() / name, text); }

    std::vector<std::string> log() {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }
    std::string logText() {
        std::string all;
        for (const std::string& line : log())
            all += line + "\n";
        return all;
    }

private:
    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_config;
    ScopedEnv m_data;
    ScopedEnv m_state;
    ScopedEnv m_registry;
    ScopedEnv m_prefix;
    DebugLogSink m_previousSink;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

// Runs the scripts folder of the sandbox into a fresh catalogue.
inline int runScripts(const ProfileSandbox& box, ProfileCatalogue& catalogue, ScriptLimits limits = {}) {
    catalogue.clear();
    return ScriptHost(catalogue, limits).run_folder(box.scripts().string());
}

// The profile with this name, or nullptr.
inline const Profile* profileNamed(const ProfileCatalogue& catalogue, const std::string& name) {
    const Profile* found = nullptr;
    catalogue.for_each([&](int, const Profile& p) {
        if (p.name == name) {
            found = &p;
            return false;
        }
        return true;
    });
    return found;
}

} // namespace sb::test
