// Small helpers shared by the registry tests.
#pragma once

#include "platform/registry.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sb::test {

using Bytes = std::vector<std::uint8_t>;

// UTF-16LE bytes of a string, with the terminator the registry stores.
inline Bytes sz(std::u16string_view text) {
    // Each UTF-16 code unit goes out low byte first, then two zero bytes end the string: u"A"
    // gives 41 00 00 00, and an empty string gives just 00 00.
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Writes the low bytes of v, least significant first: le(96, 4) gives 60 00 00 00 in hex.
inline Bytes le(std::uint64_t v, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

struct Read {
    // Holds -1 until a call sets it. type and data are filled only when both the open and the
    // query succeed.
    LSTATUS status = -1;
    std::uint32_t type = 0;
    Bytes data;
};

inline Read query(HKEY root, const std::string& path, const std::string& name) {
    // When the key cannot be opened, status keeps the open's error and no query is made.
    Read r;
    RegKey key;
    r.status = regOpenKey(root, path, key.put());
    if (r.status == ERROR_SUCCESS)
        r.status = regQueryValue(key.get(), name, &r.type, &r.data);
    return r;
}

inline LSTATUS setValue(HKEY root, const std::string& path, const std::string& name, std::uint32_t type,
                        const Bytes& data) {
    RegKey key;
    // Creating rather than opening makes every missing key on the path, so a value can be set
    // where no key existed.
    LSTATUS status = regCreateKey(root, path, key.put());
    if (status == ERROR_SUCCESS)
        status = regSetValue(key.get(), name, type, data.data(), data.size());
    return status;
}

inline std::vector<std::string> subkeys(HKEY root, const std::string& path) {
    std::vector<std::string> out;
    RegKey key;
    // A key that cannot be opened yields an empty list, the same as a key with no subkeys.
    if (regOpenKey(root, path, key.put()) != ERROR_SUCCESS)
        return out;
    std::string name;
    // Indexes from 0 until the first failing call, so any error, not only ERROR_NO_MORE_ITEMS,
    // ends the list.
    for (std::uint32_t i = 0; regEnumKey(key.get(), i, &name) == ERROR_SUCCESS; ++i)
        out.push_back(name);
    return out;
}

inline std::vector<std::string> valueNames(HKEY root, const std::string& path) {
    std::vector<std::string> out;
    RegKey key;
    if (regOpenKey(root, path, key.put()) != ERROR_SUCCESS)
        return out;
    std::string name;
    for (std::uint32_t i = 0; regEnumValue(key.get(), i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        out.push_back(name);
    return out;
}

// The section names of a hive file, as written ("Software\\\\X" for HKEY_CURRENT_USER\Software\X in user.reg).
inline std::vector<std::string> hiveSections(const std::filesystem::path& file) {
    std::vector<std::string> out;
    const std::string text = readFile(file);
    // Only a '[' that begins a line after the first counts, and the name runs to the next ']'.
    for (std::size_t pos = 0; (pos = text.find("\n[", pos)) != std::string::npos;) {
        const std::size_t end = text.find(']', pos);
        out.push_back(text.substr(pos + 2, end - pos - 2));
        pos = end;
    }
    return out;
}

// A registry folder of its own for one test, holding Stowbox's keys and every other key alike.
struct RegistryFolder {
    TempDir dir;
    // Members are built in declaration order, so dir exists before either variable names it.
    ScopedEnv env{"STOWBOX_REGISTRY", dir.str()};
    ScopedEnv prefix{"WINEPREFIX", dir.str()};
    std::string file(const std::string& name) const { return dir.str(name); }
};

} // namespace sb::test
