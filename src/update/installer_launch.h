// Starting a downloaded installer, safely: only a file whose Ed25519 signature (from the update information)
// verifies against the configured public key is made executable (for its owner only) and started, detached
// from this program, with an argument vector and no shell. Any other file is deleted.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sb::update {

enum class LaunchResult {
    Started,
    NotVerified, // missing or malformed key or signature, or a signature that does not match: file deleted
    StartFailed, // verified, but it could not be made executable or started
};

// True when signatureBase64 is a valid Ed25519 signature of the file's bytes under publicKeyBase64.
bool verifyInstaller(const std::filesystem::path& file, const std::string& signatureBase64,
                     const std::string& publicKeyBase64);

LaunchResult launchVerifiedInstaller(const std::filesystem::path& file, const std::string& signatureBase64,
                                     const std::string& publicKeyBase64);

// Starts program with the arguments (program itself is argv[0]) in a session of its own and does not wait for
// it; the caller keeps no child to reap. False when the program could not be executed.
bool startDetached(const std::string& program, const std::vector<std::string>& arguments = {});

} // namespace sb::update
