// Where the updater looks and whom it trusts: the update information's address, the installer's address and the
// Ed25519 public key that signs installers. Each is a REG_SZ value in the application key's Settings subkey
// ("UpdateInfoUrl", "InstallerUrl", "UpdateKey", the key in base64); a missing value gives the default chosen
// when the program was built. Read afresh on every call, so a changed setting applies to the next check.
#pragma once

#include <string>

namespace sb::update {

struct UpdateSettings {
    std::string infoUrl;
    std::string installerUrl;
    std::string publicKey; // base64
};

UpdateSettings loadUpdateSettings();

// Only https addresses reach the network, except plain http to the loopback address with an explicit port
// ("http://127.0.0.1:PORT/..."), which nothing outside this machine can answer.
bool isAllowedUpdateAddress(const std::string& url);

} // namespace sb::update
