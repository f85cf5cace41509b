// Which rows of an archive are the programs' own settings, and the lists a user may bring back.
#include "restore/own_settings.h"

#include "archive/reg_entry.h"
#include "common/env_path.h"
#include "common/path_text.h"
#include "common/text.h"
#include "platform/registry.h"
#include "restore/restore_engine.h"

#include <array>
#include <cstdlib>

namespace fs = std::filesystem;

namespace sb {

namespace {

// The keys a user moving to a new machine may bring back, element by element in lower case.
const std::array<std::vector<std::string>, 3> kPortableKeys = {{
    {"software", "stowbox", "profiles"},
    {"software", "stowbox", "custom", "paths"},
    {"software", "stowbox", "custom", "regs"},
}};

std::vector<std::string> lowerNames(const std::string& path) {
    std::vector<std::string> names = regPathNames(path);
    for (std::string& name : names)
        name = asciiLower(name);
    return names;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : real;
}

} // namespace

bool startsWithFolder(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (const fs::path& element : folder) {
        if (element.empty())
            continue; // a trailing separator
        if (p == path.end() || *p != element)
            return false;
        ++p;
    }
    return true;
}

OwnSetting ownSettingOf(HKEY root, const std::string& path) {
    if (!isOwnKey(root, path))
        return OwnSetting::None;
    const std::vector<std::string> names = lowerNames(path);
    for (const auto& portable : kPortableKeys)
        if (names == portable)
            return OwnSetting::Portable;
    return OwnSetting::Never;
}

std::string ownSettingSkippedText(OwnSetting kind, const std::string& shown) {
    if (kind == OwnSetting::Portable)
        return "Skipped: the program's own settings (profile choices and custom items) are restored only when "
               "asked for: " +
               shown;
    return "Skipped: the program's own settings are never restored from an archive: " + shown;
}

void RestoreOwnList(ArchiveReader& archive, const x::archive_reginfo& record) {
    refuseOversizedKey(archive, record);
    std::vector<RegValueEntry> values;
    archive.readRegValues(record.id, [&](const SharedBytes& bytes) { values.push_back(storedRegValue(bytes)); });
    checkRegistry(regReplaceKey(static_cast<HKEY>(record.root_key), record.path_name, values));
}

OwnSettingsFolders::OwnSettingsFolders() {
    std::vector<fs::path> folders = {registryFolder(), expandEnvironmentStrings("%APPDATA%/stowbox")};
    if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(fs::path(home) / ".config/stowbox");
    for (const fs::path& folder : folders) {
        if (folder.empty() || !folder.is_absolute())
            continue;
        m_folders.push_back(withoutTrailingSlash(folder.lexically_normal().string()));
        m_folders.push_back(withoutTrailingSlash(resolved(folder).string()));
    }
}

bool OwnSettingsFolders::holds(const fs::path& target) const {
    return holdsNormal(target.lexically_normal().string());
}

bool OwnSettingsFolders::holdsNormal(const std::string& written) const {
    // The folder a file goes into may be reached through a link; the file's own name is never followed.
    // Consecutive targets mostly share a folder: its resolution is looked up once for them.
    const std::string_view folder = folderText(written);
    if (folder != m_lastFolder) {
        m_lastReal = resolved(fs::path(folder)).string();
        m_lastFolder = folder;
    }
    std::string real = m_lastReal;
    if (real.empty() || real.back() != '/')
        real += '/';
    real += nameText(written);
    for (const std::string& folder : m_folders)
        if (atOrBelowText(written, folder) || atOrBelowText(real, folder))
            return true;
    return false;
}

} // namespace sb
