// Shared parts of the browser's window tests: real archives written by the backup job and the registry values
// the browser keeps (the temporary home and the modal-window helpers are the window tests' own, see
// window_test_support.h).
#pragma once

#include "backup/backup_fixture.h"
#include "platform/registry.h"
#include "support/window_test_support.h"

#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace sb::test {

// The ids of this process's threads.
inline std::set<std::string> threadIds() {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        out.insert(entry.path().filename().string());
    return out;
}

// The threads started since before was taken.
inline std::set<std::string> threadsSince(const std::set<std::string>& before) {
    std::set<std::string> out;
    for (const std::string& id : threadIds())
        if (!before.count(id))
            out.insert(id);
    return out;
}

// Of the threads started since before, those of our own workers: std::thread keeps the program's name, while Qt
// names its threads (a pooled thread may idle on for half a minute).
inline std::set<std::string> workersSince(const std::set<std::string>& before) {
    const auto name = [](const std::filesystem::path& comm) {
        std::ifstream in(comm);
        std::string text;
        std::getline(in, text);
        return text;
    };
    const std::string program = name("/proc/self/comm");
    std::set<std::string> out;
    for (const std::string& id : threadsSince(before))
        if (name(std::filesystem::path("/proc/self/task") / id / "comm") == program)
            out.insert(id);
    return out;
}

// Keeps the calling thread busy, handling no events, until every thread of started has ended (at most about a
// minute); true when they all have.
inline bool waitUntilEnded(const std::set<std::string>& started) {
    const auto running = [&] {
        const std::set<std::string> now = threadIds();
        return std::any_of(started.begin(), started.end(), [&](const std::string& id) { return now.count(id) > 0; });
    };
    for (int spins = 0; spins < 60000 && running(); ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !running();
}

// Backs the profiles up into a new archive with the real backup job; fails the test when the job did not succeed.
inline bool writeArchive(const std::string& path, const ProfileList& profiles) {
    BackupRequest request;
    for (const NumberedProfile& p : profiles)
        request.selected_profiles.push_back(std::to_string(p.id));
    request.output_path = path;
    RecordingHost host;
    runJob(request, profiles, host);
    if (!request.success)
        qWarning("backup failed: %s", host.texts().empty() ? "?" : host.texts().back().c_str());
    return request.success;
}

inline void setRegString(const std::string& key, const std::string& name, const std::string& value) {
    RegKey k;
    QCOMPARE(regCreateKey(HKEY_CURRENT_USER, key, k.put()), ERROR_SUCCESS);
    QCOMPARE(regSetString(k.get(), name, value), ERROR_SUCCESS);
}

inline std::string regString(const std::string& key, const std::string& name) {
    RegKey k;
    if (regOpenKey(HKEY_CURRENT_USER, key, k.put()) != ERROR_SUCCESS)
        return "<no key>";
    std::string text;
    if (regGetString(k.get(), name, &text) != ERROR_SUCCESS)
        return "<no value>";
    return text;
}

} // namespace sb::test
