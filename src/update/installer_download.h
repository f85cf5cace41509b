// The installer download: fetched from the installer address into ~/.config/stowbox/stowbox-installer (the
// application-data folder), on a thread of its own, with progress in whole percent and a cancel.
//
// The file is created afresh (mode 0600, any earlier download removed first, even a running one) and is
// complete only when the server announced a length and sent exactly that many bytes. A download that fails or
// is cancelled removes what it wrote, so a half file never lies around looking like an installer.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace sb::update {

inline constexpr const char* kDownloadUserAgent = "DownloaderFromLarkspurware";

// <application data>/stowbox/stowbox-installer.
std::filesystem::path installerPath();

// Runs the download on the calling thread; progress gets each new percentage (0 to 100). True only when the
// whole file arrived and no stop was requested.
bool downloadInstaller(const std::string& url, const std::filesystem::path& target, std::stop_token stop,
                       const std::function<void(int)>& progress);

// The download on its own thread, started by start(). The callbacks run on that thread: progress for each new
// percentage, done exactly once at the end (true: the file is complete; false: failure or cancel).
class InstallerDownload {
public:
    InstallerDownload(std::string url, std::filesystem::path target, std::function<void(int)> progress,
                      std::function<void(bool)> done);
    // Cancels and waits, like cancel().
    ~InstallerDownload();
    InstallerDownload(const InstallerDownload&) = delete;
    InstallerDownload& operator=(const InstallerDownload&) = delete;

    void start();
    // Requests the stop and waits for the thread to end; done(false) has run by then unless the file had
    // already arrived. Never call it from the callbacks.
    void cancel();

private:
    std::string m_url;
    std::filesystem::path m_target;
    std::function<void(int)> m_progress;
    std::function<void(bool)> m_done;
    std::jthread m_thread;
};

} // namespace sb::update
