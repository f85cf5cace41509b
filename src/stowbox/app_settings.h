// The main program's settings catalogue: the switches in the application key
// (HKEY_CURRENT_USER\Software\Stowbox\Stowbox\Settings) with their defaults. Every read goes to the registry again, so
// a value written by the Settings sheet counts at its next reader; nothing is cached.
#pragma once

#include "common/version.h"

#include <QString>

#include <string>

namespace sb::app {

inline constexpr const char* kProductName = "Stowbox";
inline constexpr const char* kVersion = sb::kVersion;

// "Stowbox (Version: 1.251)": the main window's title and the About box's title line.
QString titleWithVersion();

enum class Setting { Associate, CheckUpdates, IgnoreDesktopIni, DoNotShowAssFailed };

struct SettingInfo {
    Setting setting;
    const char* entry; // value name in the Settings section
    int defaultValue;
};

inline constexpr SettingInfo kSettings[] = {
    {Setting::Associate, "Associate", 1},                   // check and repair the *.bk association at start-up
    {Setting::CheckUpdates, "CheckUpdates", 1},             // look for a newer version at start-up
    {Setting::IgnoreDesktopIni, "IgnoreDesktopIni", 1},     // leave desktop.ini files out of backups
    {Setting::DoNotShowAssFailed, "DoNotShowAssFailed", 0}, // silence the association-failed dialog
};

inline constexpr const char* kSettingsSection = "Settings";

// The value read now (the default when absent or unreadable).
int readSetting(Setting setting);
bool isOn(Setting setting);
// Returns false when the registry could not be written.
bool writeSetting(Setting setting, int value);

// The rclone location (REMOTE:PATH) the backup wizard copies a new archive and its log to, a text value in the
// Settings section; empty for no copy.
inline constexpr const char* kCopyToEntry = "CopyTo";
std::string copyToSetting();
bool writeCopyToSetting(const std::string& location);

} // namespace sb::app
