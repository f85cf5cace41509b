// The installer download. The file it leaves is only a candidate: nothing starts it before its signature has
// been checked (installer_launch.h).
#include "update/installer_download.h"

#include "common/env_path.h"
#include "common/fd_io.h"
#include "update/web_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace sb::update {

namespace fs = std::filesystem;

namespace {

// Creates the target afresh. Unlinking first also works while an earlier installer still runs from the old
// file, where truncating it in place would fail.
UniqueFd createTarget(const fs::path& target) {
    ::unlink(target.c_str());
    return openPrivate(target.string(), PrivateOpen::CreateNew);
}

bool transfer(WebReader& reader, int fd, std::stop_token stop, const std::function<void(int)>& progress) {
    const std::int64_t length = reader.contentLength();
    std::array<char, WebReader::kChunkSize> buffer{};
    std::int64_t received = 0;
    int lastPercent = -1;
    while (!reader.eof()) {
        if (stop.stop_requested())
            return false;
        const std::size_t n = reader.read(buffer.data(), buffer.size());
        if (n == 0)
            continue;
        if (!writeAll(fd, buffer.data(), n))
            return false;
        received += static_cast<std::int64_t>(n);
        const int percent = static_cast<int>(std::min<std::int64_t>(100, received * 100 / length));
        if (percent != lastPercent && progress)
            progress(percent);
        lastPercent = percent;
    }
    return received == length && !stop.stop_requested();
}

} // namespace

fs::path installerPath() {
    const std::string appData = envValue("APPDATA").value_or(std::string());
    return fs::path(appData) / "stowbox" / "stowbox-installer";
}

bool downloadInstaller(const std::string& url, const fs::path& target, std::stop_token stop,
                       const std::function<void(int)>& progress) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    UniqueFd fd;
    bool complete = false;
    try {
        WebReader reader(url, kDownloadUserAgent);
        // Without a length there is no progress to show and no way to tell a whole file from a cut-off one;
        // an empty installer is no installer either.
        if (reader.open(stop) && reader.contentLength() > 0) {
            fd = createTarget(target);
            if (fd)
                complete = transfer(reader, fd.get(), stop, progress);
        }
    } catch (const std::exception&) {
        complete = false;
    }
    const bool created = fd.valid();
    if (created && !fd.close())
        complete = false;
    if (created && !complete)
        ::unlink(target.c_str());
    return complete;
}

InstallerDownload::InstallerDownload(std::string url, fs::path target, std::function<void(int)> progress,
                                     std::function<void(bool)> done)
    : m_url(std::move(url))
    , m_target(std::move(target))
    , m_progress(std::move(progress))
    , m_done(std::move(done)) {}

InstallerDownload::~InstallerDownload() {
    cancel();
}

void InstallerDownload::start() {
    if (m_thread.joinable())
        return;
    m_thread = std::jthread([this](std::stop_token stop) {
        const bool complete = downloadInstaller(m_url, m_target, stop, m_progress);
        if (m_done)
            m_done(complete);
    });
}

void InstallerDownload::cancel() {
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_thread.join();
}

} // namespace sb::update
