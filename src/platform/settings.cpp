// Settings of the programs themselves, kept in the registry like the desktop framework's application profile.
#include "platform/settings.h"

#include "common/text.h"
#include "platform/registry.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

namespace sb {

namespace {

// Guards g_application, because setProfileApplication can run while any profile read or write
// builds its key through profileAppKey.
std::mutex g_appMutex;
std::string g_application = "Stowbox";

// An empty section gives the application key itself; with the default name, section "Window" gives
// "Software\Stowbox\Stowbox\Window".
std::string sectionPath(const std::string& section) {
    const std::string app = profileAppKey();
    return section.empty() ? app : app + "\\" + section;
}

// Decimal index without sign or leading zeros ("0" is the only one starting with 0).
bool parseIndex(const std::string& name, std::uint32_t* index) {
    // Ten digits is the most that 4294967295 needs. Rejecting a leading zero keeps names and
    // indexes one to one, so "01" and "1" never both count as index 1.
    if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0'))
        return false;
    // A 64-bit sum cannot overflow for at most ten digits (9999999999 at most), so the range check
    // can come after the loop.
    std::uint64_t v = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A name such as "4294967296" passes the length test but is too large for 32 bits.
    if (v > 0xFFFFFFFFull)
        return false;
    *index = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

void setProfileApplication(const std::string& application) {
    std::lock_guard guard(g_appMutex);
    g_application = application;
}

std::string profileAppKey() {
    std::lock_guard guard(g_appMutex);
    return "Software\\Stowbox\\" + g_application;
}

// It opens rather than creates the key, so reading a setting never leaves an empty key behind.
int getProfileInt(const std::string& section, const std::string& entry, int defaultValue) {
    RegKey key;
    if (regOpenKey(HKEY_CURRENT_USER, sectionPath(section), key.put()) != ERROR_SUCCESS)
        return defaultValue;
    std::uint32_t value = 0;
    if (regGetDword(key.get(), entry, &value) != ERROR_SUCCESS)
        return defaultValue;
    // The DWORD is converted to a signed int, so a stored 0xFFFFFFFF reads back as -1;
    // writeProfileInt stores -1 the same way, so the value survives the round trip.
    return static_cast<int>(value);
}

// Unlike the readers, this goes through regCreateKey, so the write is not refused when the section
// key does not exist yet.
bool writeProfileInt(const std::string& section, const std::string& entry, int value) {
    RegKey key;
    if (regCreateKey(HKEY_CURRENT_USER, sectionPath(section), key.put()) != ERROR_SUCCESS)
        return false;
    return regSetDword(key.get(), entry, static_cast<std::uint32_t>(value)) == ERROR_SUCCESS;
}

std::string getProfileString(const std::string& section, const std::string& entry, const std::string& defaultValue) {
    RegKey key;
    if (regOpenKey(HKEY_CURRENT_USER, sectionPath(section), key.put()) != ERROR_SUCCESS)
        return defaultValue;
    std::string text;
    if (regGetString(key.get(), entry, &text) != ERROR_SUCCESS)
        return defaultValue;
    return text;
}

bool writeProfileString(const std::string& section, const std::string& entry, const std::string& value) {
    RegKey key;
    if (regCreateKey(HKEY_CURRENT_USER, sectionPath(section), key.put()) != ERROR_SUCCESS)
        return false;
    return regSetString(key.get(), entry, value) == ERROR_SUCCESS;
}

int workerThreadCount() {
    constexpr int kMaxWorkers = 64;
    RegKey key;
    std::uint32_t value = 0;
    // The path is fixed and does not use g_application, so every program reads the same Threads
    // value. A DWORD above INT_MAX turns negative here and fails the test of at least 1.
    if (regOpenKey(HKEY_CURRENT_USER, "Software\\Stowbox\\Stowbox\\Settings", key.put()) == ERROR_SUCCESS &&
        regGetDword(key.get(), "Threads", &value) == ERROR_SUCCESS && static_cast<int>(value) >= 1)
        return std::min(static_cast<int>(value), kMaxWorkers);
    // hardware_concurrency may return 0 when the core count is unknown; the clamp turns that into
    // 1.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxWorkers);
}

std::vector<std::string> loadNumberedList(HKEY root, const std::string& path, std::uint32_t limit) {
    RegKey key;
    if (regOpenKey(root, path, key.put()) != ERROR_SUCCESS)
        return {};
    std::vector<std::pair<std::uint32_t, std::string>> items;
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    // Enumeration walks values by position until regEnumValue fails, so it comes in the registry's
    // order, not index order.
    for (std::uint32_t i = 0; regEnumValue(key.get(), i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
        std::uint32_t index = 0;
        // Any name that is not a canonical index, is at or above limit, or is not a string type is
        // dropped without stopping the walk.
        if (!parseIndex(name, &index) || index >= limit || (type != REG_SZ && type != REG_EXPAND_SZ))
            continue;
        std::size_t units = 0;
        // Counts UTF-16 units up to the first zero unit or the end of the data. Testing units * 2
        // + 1 makes sure both bytes exist, so a trailing odd byte is ignored; for example, bytes
        // 'A',0,'B',0,0,0 give 2 units.
        while (units * 2 + 1 < data.size() && (data[units * 2] != 0 || data[units * 2 + 1] != 0))
            ++units;
        items.emplace_back(index, utf16LeBytesToUtf8(data.data(), units * 2));
    }
    // Sorting by index closes up the gaps: values "5", "0" and "2" come out as three items in the
    // order 0, 2, 5.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(items.size());
    for (auto& item : items)
        out.push_back(std::move(item.second));
    return out;
}

LSTATUS saveNumberedList(HKEY root, const std::string& path, const std::vector<std::string>& list,
                         std::vector<RegValueEntry> extra) {
    // The extra values come first in the batch, and the list entries follow as "0", "1", ...
    std::vector<RegValueEntry> values = std::move(extra);
    values.reserve(values.size() + list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        RegValueEntry entry;
        entry.name = std::to_string(i);
        entry.type = REG_SZ;
        entry.data = utf8ToUtf16LeBytes(list[i]);
        // The two zero bytes end the string with one UTF-16 zero unit, as REG_SZ data ends.
        entry.data.push_back(0);
        entry.data.push_back(0);
        values.push_back(std::move(entry));
    }
    return regReplaceKey(root, path, values);
}

} // namespace sb
