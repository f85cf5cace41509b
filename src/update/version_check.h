// VersionCheck: asks the update information which version is current. The information is a small text that,
// as a whole, matches ^version\=([0-9]+\.[0-9]+).*$ (the dot also matching line breaks); only its first
// 10,240 bytes are read. A later line "ed25519=<base64>" carries the signature of the installer that belongs
// to that version.
#pragma once

#include "common/version.h"

#include <string>

namespace sb::update {

// The version this program reports; any other offered version counts as newer.
inline constexpr const char* kOwnVersion = sb::kVersion;
inline constexpr const char* kCheckUserAgent = "LarkspurAutoUpdate";

class VersionCheck {
public:
    explicit VersionCheck(std::string infoUrl, std::string ownVersion = kOwnVersion);

    // True when an offered version was found and differs from the own version as text (an older number counts
    // too). Never fails: a missing address, an unreachable server or an unreadable text all give false.
    bool check();

    const std::string& offeredVersion() const { return m_offered; }
    // The base64 text of the "ed25519=" line, empty when the information carried none.
    const std::string& signature() const { return m_signature; }

private:
    std::string m_infoUrl;
    std::string m_ownVersion;
    std::string m_offered;
    std::string m_signature;
};

// The parts of an update information text, for check() and its tests. Returns false when the text does not
// match the pattern.
bool parseUpdateInfo(const std::string& text, std::string* version, std::string* signature);

} // namespace sb::update
