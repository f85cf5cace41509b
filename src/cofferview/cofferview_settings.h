// The browser's options and window layout, kept in the registry under
// HKEY_CURRENT_USER\Software\Cofferview\Cofferview (section "Options" for the options, "Workspace" for the
// docking layout). A missing key or value reads as its default.
#pragma once

#include <QByteArray>
#include <QString>

#include "restore/restore_options.h"

namespace sb::cofferview {

struct CofferviewOptions {
    bool eraseDir = false;
    bool saveLog = false;
    QString logFile;
    // A file about to be replaced by different content goes to the trash first ("TrashReplaced", default on).
    bool trashReplaced = true;
    // Restores bring back Stowbox's profile choices and custom items ("RestoreOwnSettings", default off); its other
    // settings and these options never come from an archive.
    bool ownSettings = false;

    static CofferviewOptions load();
    // Writes all values; false when the registry refused one.
    bool save() const;
};

// What the restore engine is asked to do under these options.
RestoreOptions restoreOptions(const CofferviewOptions& options);

// "restore.log" in the program's data folder (%APPDATA%\stowbox), the folder created if missing.
QString defaultLogFilePath();

// The docking state and geometry of the main window.
QByteArray loadWorkspaceValue(const char* name);
void saveWorkspaceValue(const char* name, const QByteArray& value);

} // namespace sb::cofferview
