// The automatic archive file name and its stored settings.
#include "backup/auto_file_name.h"

#include "common/text.h"
#include "platform/registry.h"

#include <cstdio>
#include <vector>

namespace sb {

namespace {

// Packs the value low byte first, the little-endian layout REG_DWORD data uses: 0x01020304 becomes
// the bytes 04 03 02 01.
RegValueEntry dwordEntry(const char* name, std::uint32_t value) {
    RegValueEntry entry{name, REG_DWORD, {}};
    for (int i = 0; i < 4; ++i)
        entry.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return entry;
}

RegValueEntry stringEntry(const char* name, const std::string& text) {
    RegValueEntry entry{name, REG_SZ, utf8ToUtf16LeBytes(text)};
    // These two zero bytes end the UTF-16LE text with a two-byte null character, which REG_SZ data
    // carries after the text.
    entry.data.push_back(0);
    entry.data.push_back(0);
    return entry;
}

} // namespace

AutoFileNameSettings AutoFileNameSettings::load_settings() {
    AutoFileNameSettings s;
    RegKey key;
    // regCreateKey also creates the key when it is absent, so a first run reads nothing further
    // and returns every default from the next test.
    if (regCreateKey(HKEY_CURRENT_USER, kAutoFileNameKey, key.put()) != ERROR_SUCCESS)
        return s;
    std::uint32_t gen = 0, before = 0, timeType = 0;
    if (regGetDword(key.get(), "Gen", &gen) != ERROR_SUCCESS)
        return s;
    s.generate = gen != 0;
    if (regGetDword(key.get(), "Before", &before) != ERROR_SUCCESS)
        return s;
    s.prefix_before = before != 0;
    if (regGetDword(key.get(), "TimeType", &timeType) != ERROR_SUCCESS)
        return s;
    s.time_type = timeType;
    if (regGetString(key.get(), "Prefix", &s.prefix) != ERROR_SUCCESS)
        return s;
    // The result is ignored because Folder is the last value: when it cannot be read, s.folder
    // keeps its default either way.
    regGetString(key.get(), "Folder", &s.folder);
    return s;
}

bool AutoFileNameSettings::save_settings() const {
    // The key holds nothing else, so replacing it whole writes the five values as one change.
    const std::vector<RegValueEntry> values = {
        dwordEntry("Gen", generate ? 1 : 0), dwordEntry("Before", prefix_before ? 1 : 0),
        dwordEntry("TimeType", time_type),   stringEntry("Prefix", prefix),
        stringEntry("Folder", folder),
    };
    return regReplaceKey(HKEY_CURRENT_USER, kAutoFileNameKey, values) == ERROR_SUCCESS;
}

std::string auto_file_time_text(std::uint32_t timeType, const std::tm& now) {
    const char* format = nullptr;
    if (timeType == 0)
        format = "%04d-%02d-%02d_%02d-%02d-%02d";
    else if (timeType == 1)
        format = "%04d%02d%02d_%02d%02d%02d";
    else
        return {};
    char text[64];
    // snprintf never writes past sizeof text; an over-long result is cut short and still ends with
    // a null.
    std::snprintf(text, sizeof text, format, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                  now.tm_sec);
    return text;
}

std::string make_file_name(const AutoFileNameSettings& settings, const std::tm& now) {
    if (settings.prefix.empty() || settings.folder.empty())
        return {};
    const std::string time = auto_file_time_text(settings.time_type, now);
    // With an unknown time type the time text is empty, so the name becomes "Docs_" or "_Docs".
    const std::string name = settings.prefix_before ? settings.prefix + "_" + time : time + "_" + settings.prefix;
    std::string path = settings.folder;
    // back() needs a non-empty string, which the empty-folder test above guarantees.
    if (path.back() != '/')
        path += '/';
    return path + name + ".bk";
}

std::string make_file_name(const AutoFileNameSettings& settings) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    // localtime_r is the POSIX form that fills a caller's struct instead of returning shared
    // static storage.
    localtime_r(&t, &local);
    return make_file_name(settings, local);
}

} // namespace sb
