// Options through the registry library, in the browser's own application key.
#include "cofferview/cofferview_settings.h"

#include "cofferview/cofferview_texts.h"
#include "common/env_path.h"
#include "platform/registry.h"

#include <QDir>

#include <cstdint>
#include <string>
#include <vector>

namespace sb::cofferview {

namespace {

// Joins the application key and a section with a backslash; "Options" gives
// "Software\Cofferview\Cofferview\Options".
std::string sectionKey(const char* section) {
    return std::string(text::kAppKey) + "\\" + section;
}

int readInt(const RegKey& key, const char* name, int defaultValue) {
    std::uint32_t value = 0;
    // An empty key handle or a failed DWORD read gives defaultValue.
    if (!key || regGetDword(key.get(), name, &value) != ERROR_SUCCESS)
        return defaultValue;
    return static_cast<int>(value);
}

} // namespace

CofferviewOptions CofferviewOptions::load() {
    RegKey key;
    // When the Options key cannot be opened, every field keeps its member default, so
    // TrashReplaced reads as on.
    if (regOpenKey(HKEY_CURRENT_USER, sectionKey(text::kOptionsSection), key.put()) != ERROR_SUCCESS)
        return {};
    CofferviewOptions options;
    options.eraseDir = readInt(key, text::kEraseDir, 0) != 0;
    options.saveLog = readInt(key, text::kSaveLog, 0) != 0;
    // The 1 here matches the member default, so a key that exists without this value still reads
    // as on.
    options.trashReplaced = readInt(key, text::kTrashReplaced, 1) != 0;
    options.ownSettings = readInt(key, text::kOwnSettings, 0) != 0;
    std::string logFile;
    // A missing LogFile leaves logFile empty; COptionGeneral::load then shows defaultLogFilePath
    // instead.
    if (regGetString(key.get(), text::kLogFile, &logFile) == ERROR_SUCCESS)
        options.logFile = QString::fromStdString(logFile);
    return options;
}

bool CofferviewOptions::save() const {
    RegKey key;
    // regCreateKey also makes the section when it does not exist yet.
    if (regCreateKey(HKEY_CURRENT_USER, sectionKey(text::kOptionsSection), key.put()) != ERROR_SUCCESS)
        return false;
    bool ok = regSetDword(key.get(), text::kEraseDir, eraseDir ? 1 : 0) == ERROR_SUCCESS;
    // Each write runs even after an earlier one failed, and its result is folded into ok, so one
    // refused value does not skip the rest.
    ok = regSetDword(key.get(), text::kSaveLog, saveLog ? 1 : 0) == ERROR_SUCCESS && ok;
    ok = regSetDword(key.get(), text::kTrashReplaced, trashReplaced ? 1 : 0) == ERROR_SUCCESS && ok;
    ok = regSetDword(key.get(), text::kOwnSettings, ownSettings ? 1 : 0) == ERROR_SUCCESS && ok;
    ok = regSetString(key.get(), text::kLogFile, logFile.toStdString()) == ERROR_SUCCESS && ok;
    return ok;
}

RestoreOptions restoreOptions(const CofferviewOptions& options) {
    RestoreOptions out;
    out.trashReplaced = options.trashReplaced;
    out.ownSettings = options.ownSettings;
    return out;
}

QString defaultLogFilePath() {
    const QString folder = QString::fromStdString(expandEnvironmentStrings("%APPDATA%/stowbox"));
    // The folder is made before a path inside it is returned.
    QDir().mkpath(folder);
    return QDir(folder).filePath(text::kDefaultLogName);
}

QByteArray loadWorkspaceValue(const char* name) {
    RegKey key;
    if (regOpenKey(HKEY_CURRENT_USER, sectionKey(text::kWorkspaceSection), key.put()) != ERROR_SUCCESS)
        return {};
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    // A value of any type other than REG_BINARY reads as empty, the same as a missing one.
    if (regQueryValue(key.get(), name, &type, &data) != ERROR_SUCCESS || type != REG_BINARY)
        return {};
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

void saveWorkspaceValue(const char* name, const QByteArray& value) {
    RegKey key;
    if (regCreateKey(HKEY_CURRENT_USER, sectionKey(text::kWorkspaceSection), key.put()) != ERROR_SUCCESS)
        return;
    regSetValue(key.get(), name, REG_BINARY, reinterpret_cast<const std::uint8_t*>(value.constData()),
                static_cast<std::size_t>(value.size()));
}

} // namespace sb::cofferview
