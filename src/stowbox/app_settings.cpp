// The settings catalogue (see app_settings.h).
#include "stowbox/app_settings.h"

#include "platform/settings.h"

namespace sb::app {

namespace {

// Searches kSettings in order. A setting with no entry falls back to the first entry, whose key
// and default are then read or written.
const SettingInfo& info(Setting setting) {
    for (const SettingInfo& entry : kSettings)
        if (entry.setting == setting)
            return entry;
    return kSettings[0];
}

} // namespace

QString titleWithVersion() {
    return QStringLiteral("%1 (Version: %2)").arg(QLatin1String(kProductName), QLatin1String(kVersion));
}

int readSetting(Setting setting) {
    const SettingInfo& entry = info(setting);
    // Passes the entry's default as the fallback for a missing value.
    return getProfileInt(kSettingsSection, entry.entry, entry.defaultValue);
}

bool isOn(Setting setting) {
    // Any nonzero stored value counts as on, not just 1.
    return readSetting(setting) != 0;
}

bool writeSetting(Setting setting, int value) {
    return writeProfileInt(kSettingsSection, info(setting).entry, value);
}

std::string copyToSetting() {
    return getProfileString(kSettingsSection, kCopyToEntry);
}

bool writeCopyToSetting(const std::string& location) {
    return writeProfileString(kSettingsSection, kCopyToEntry, location);
}

} // namespace sb::app
