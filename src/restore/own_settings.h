// The programs' own settings inside an archive. An archive is data from anywhere, and the settings of Stowbox and
// Coffer Viewer decide whom the updater trusts, which Wine prefix gets written, how long a profile script may run
// and where the browser writes its log: a restore never takes them from an archive.
//
// - Registry rows of keys that live in Stowbox's own registry (HKEY_CURRENT_USER\Software\Stowbox and
//   ...\Software\Cofferview and below, in any case and spelling the registry accepts) are skipped with one line.
//   Only the profile choices (Software\Stowbox\Profiles) and the custom items (Software\Stowbox\Custom\Paths and
//   ...\Regs) come back, and only when the user asks for them (RestoreOptions::ownSettings), for a move to a new
//   machine. Such a list replaces the current one whole, as the programs save it.
// - File rows whose target lies in Stowbox's own registry folder, in %APPDATA%\stowbox (profile scripts, icons,
//   scheduler settings, the downloaded installer) or in ~/.config/stowbox, also through links, are skipped with
//   one line.
#pragma once

#include "archive/archive_reader.h"
#include "archive/archive_records.h"
#include "platform/reg_types.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sb {

enum class OwnSetting {
    None,     // not the programs' own: restored as usual
    Portable, // profile choices or custom items: restored only when asked for
    Never,    // every other own setting: never restored from an archive
};

OwnSetting ownSettingOf(HKEY root, const std::string& path);

// The line that tells a user an own setting was left out; shown names the key or file.
// True when path is folder or lies below it, compared element by element.
bool startsWithFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

std::string ownSettingSkippedText(OwnSetting kind, const std::string& shown);

// Makes the key at the record's path hold exactly the stored values (a list the programs rewrite whole).
// Throws "Registry failed, err=<code>" or a reader text.
void RestoreOwnList(ArchiveReader& archive, const x::archive_reginfo& record);

// The folders that hold the programs' own settings, resolved once for a restore.
class OwnSettingsFolders {
public:
    OwnSettingsFolders();
    // True when target is one of the folders or lies below one, as written or with its links resolved.
    bool holds(const std::filesystem::path& target) const;
    // The same for a target in normal form.
    bool holdsNormal(const std::string& target) const;

private:
    std::vector<std::string> m_folders; // each as written and with its links resolved
    mutable std::string m_lastFolder;   // the folder of the last target asked about
    mutable std::string m_lastReal;     // and that folder with its links resolved
};

} // namespace sb
