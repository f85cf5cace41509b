// Where the updater looks and whom it trusts: the update information's address, the installer's address and the
// Ed25519 public key that signs installers.
// - The addresses are REG_SZ values in the application key's Settings subkey ("UpdateInfoUrl", "InstallerUrl");
//   a missing value gives the default chosen when the program was built.
// - The key (base64) is the one built into the program, unless the key file (/etc/stowbox/update-key, or
//   $STOWBOX_UPDATE_KEY_FILE) is a regular file owned by root that no other user can write: only the machine's
//   administrator can change whom the updater trusts, never a setting a user, a script or a restored archive
//   can write.
// Read afresh on every call, so a changed setting applies to the next check.
#pragma once

#include <string>

namespace sb::update {

struct UpdateSettings {
    std::string infoUrl;
    std::string installerUrl;
    std::string publicKey; // base64
};

UpdateSettings loadUpdateSettings();
// The addresses chosen when the program was built: what a missing setting reads as (the key is left empty).
UpdateSettings builtInAddresses();

// The key file that may replace the built-in key.
std::string updateKeyFilePath();
// The key in the file at path (surrounding white space removed), or empty when the file is missing, not a
// regular file, not owned by root, writable by a user other than root, or larger than a key file can be.
std::string trustedUpdateKey(const std::string& path);

// Only https addresses reach the network, except plain http to the loopback address with an explicit port
// ("http://127.0.0.1:PORT/..."), which nothing outside this machine can answer.
bool isAllowedUpdateAddress(const std::string& url);

} // namespace sb::update
