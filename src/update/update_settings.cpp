// Update settings with their built-in defaults, and the rule for addresses the updater may fetch.
#include "update/update_settings.h"

#include "platform/settings.h"

#include <algorithm>
#include <cctype>

namespace sb::update {

namespace {

constexpr const char* kSection = "Settings";

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

UpdateSettings loadUpdateSettings() {
    UpdateSettings settings;
    settings.infoUrl = getProfileString(kSection, "UpdateInfoUrl", STOWBOX_UPDATE_INFO_URL);
    settings.installerUrl = getProfileString(kSection, "InstallerUrl", STOWBOX_INSTALLER_URL);
    settings.publicKey = getProfileString(kSection, "UpdateKey", STOWBOX_UPDATE_KEY);
    return settings;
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
