// Shared parts of the browser's window tests: a temporary home with its own registry, real archives written by
// the backup job, and helpers to answer the modal windows a command opens.
#pragma once

#include "backup/backup_fixture.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sb::test {

// HOME, the XDG folders and the registry all below one temporary folder, for the life of the object.
class TempHome {
public:
    TempHome()
        : m_home("HOME", m_dir.str("home"))
        , m_config("XDG_CONFIG_HOME", m_dir.str("home/.config"))
        , m_data("XDG_DATA_HOME", m_dir.str("home/.local/share"))
        , m_registry("STOWBOX_REGISTRY", m_dir.str("registry")) {
        for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"})
            ::unsetenv(name);
        std::filesystem::create_directories(m_dir.path() / "home");
    }

    std::filesystem::path home() const { return m_dir.path() / "home"; }
    std::filesystem::path root() const { return m_dir.path(); }
    std::string str(const std::string& child) const { return m_dir.str(child); }

private:
    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_config;
    ScopedEnv m_data;
    ScopedEnv m_registry;
};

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

// Calls fn with the next visible modal window of type T, from inside that window's own event loop.
template <typename T> void whenModal(std::function<void(T*)> fn) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        T* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        fn(window);
    });
    timer->start();
}

// Ends a modal window a failed check left open, so the test reports instead of hanging.
inline void closeModal(QDialog* window) {
    if (window->isVisible())
        window->done(QDialog::Rejected);
}

// Saves what a person would see of the window under build/, to look at.
inline void savePicture(QWidget* window, const QString& name) {
    const QString path = QStringLiteral(STOWBOX_BINARY_DIR "/%1").arg(name);
    QVERIFY(window->grab().toImage().save(path));
}

} // namespace sb::test
