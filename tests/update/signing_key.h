// An Ed25519 key pair made for one test, and a stand-in installer: a shell script that records that it ran.
#pragma once

#include <sodium.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sb::test {

inline std::string toBase64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

struct SigningKey {
    SigningKey() {
        if (sodium_init() < 0)
            throw std::runtime_error("sodium_init failed");
        crypto_sign_keypair(publicKey.data(), secretKey.data());
    }
    std::string publicBase64() const { return toBase64(publicKey.data(), publicKey.size()); }
    std::string sign(const std::string& bytes) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size(), secretKey.data());
        return toBase64(signature.data(), signature.size());
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

// Writes its argument count and its own name into marker when run; padded with a comment to at least size bytes
// so a download of it has room for progress.
inline std::string standInInstaller(const std::filesystem::path& marker, std::size_t size = 0) {
    std::string script = "#!/bin/sh\necho \"$# $0\" > '" + marker.string() + "'\nexit 0\n";
    if (script.size() < size)
        script += "#" + std::string(size - script.size() - 1, 'p');
    return script;
}

} // namespace sb::test
