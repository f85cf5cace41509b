// Shared parts of the browser's window tests: real archives written by the backup job and the registry values
// the browser keeps (the temporary home and the modal-window helpers are the window tests' own, see
// window_test_support.h).
#pragma once

#include "backup/backup_fixture.h"
#include "platform/registry.h"
#include "support/window_test_support.h"

#include <QTest>

#include <string>

namespace sb::test {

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
