// Update settings with their built-in defaults, and the rule for addresses the updater may fetch.
#include "update/update_settings.h"

#include "platform/settings.h"

#include "common/fd_io.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sb::update {

namespace {

constexpr const char* kSection = "Settings";
constexpr const char* kKeyFile = "/etc/stowbox/update-key";
// A base64 key with a line break is 45 bytes; anything much larger is no key file.
constexpr off_t kKeyFileLimit = 4096;

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

UpdateSettings builtInAddresses() {
    UpdateSettings settings;
    settings.infoUrl = STOWBOX_UPDATE_INFO_URL;
    settings.installerUrl = STOWBOX_INSTALLER_URL;
    return settings;
}

UpdateSettings loadUpdateSettings() {
    const UpdateSettings builtIn = builtInAddresses();
    UpdateSettings settings;
    settings.infoUrl = getProfileString(kSection, "UpdateInfoUrl", builtIn.infoUrl);
    settings.installerUrl = getProfileString(kSection, "InstallerUrl", builtIn.installerUrl);
    settings.publicKey = trustedUpdateKey(updateKeyFilePath());
    if (settings.publicKey.empty())
        settings.publicKey = STOWBOX_UPDATE_KEY;
    return settings;
}

std::string updateKeyFilePath() {
    const char* path = std::getenv("STOWBOX_UPDATE_KEY_FILE");
    return path && *path ? path : kKeyFile;
}

std::string trustedUpdateKey(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_size > kKeyFileLimit)
        return {};
    // Writable by others, or by a group other than root's, means someone besides root could choose the key.
    if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0))
        return {};
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t n = ::read(fd.get(), text.data(), text.size());
    if (n < 0)
        return {};
    text.resize(static_cast<std::size_t>(n));
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

bool isAllowedUpdateAddress(const std::string& url) {
    // Spaces and control characters have no place in an address; refusing them keeps odd settings from being
    // read differently by the transfer library than by this check.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
        return false;
    const std::string https = "https://";
    if (startsWithNoCase(url, https)) {
        const std::string rest = url.substr(https.size());
        return !rest.empty() && rest.front() != '/' && rest.front() != ':' && rest.front() != '@';
    }
    const std::string loopback = "http://127.0.0.1:";
    if (!startsWithNoCase(url, loopback))
        return false;
    std::size_t i = loopback.size();
    const std::size_t digits = i;
    while (i < url.size() && std::isdigit(static_cast<unsigned char>(url[i])))
        ++i;
    return i > digits && i - digits <= 5 && i < url.size() && url[i] == '/';
}

} // namespace sb::update
