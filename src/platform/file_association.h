// The association of archives (*.bk) with the archive browser, the freedesktop way:
//   - the shared-mime-info type application/x-stowbox-archive for *.bk, declared by
//     $XDG_DATA_HOME/mime/packages/stowbox-archive.xml;
//   - the desktop entry $XDG_DATA_HOME/applications/<the browser's desktop id>.desktop, whose Exec is the browser's
//   full path
//     followed by %f;
//   - that entry as the type's default application in $XDG_CONFIG_HOME/mimeapps.list.
// After writing, update-mime-database and update-desktop-database are run on the user's folders when they are
// installed. Nothing is cached: every check reads the files again.
#pragma once

#include <string>

namespace sb {

struct FileAssociation {
    std::string mime_type = "application/x-stowbox-archive";
    std::string extension = ".bk";
    std::string desktop_id = COFFERVIEW_APP_ID ".desktop"; // the installed entry's name, which this one overrides
    // The archive browser's full path, compared with the Exec program of the default entry.
    std::string program;
};

// The record for the archive browser beside the running executable (or in folder, when given).
FileAssociation makeFileAssociation(const std::string& folder = {});

// True when *.bk maps to a mime type whose default application's desktop entry runs association.program
// (compared ignoring case). Missing files, sections or keys read as not associated.
bool is_associated(const FileAssociation& association);

// Writes the mime package, the desktop entry and the default application, in this order, stopping at the first
// failure; what was written before stays. On failure problem (when given) says which file could not be
// written and why. The helper databases are refreshed afterwards; their own failures are not reported.
bool associate(const FileAssociation& association, std::string* problem = nullptr);

// The files the association consists of.
std::string mimePackagePath();
std::string desktopEntryPath(const FileAssociation& association);
std::string mimeAppsListPath();

// The Exec value for program followed by %f, quoted and escaped as desktop entries require; and the program
// of an Exec value (its first argument, unquoted and unescaped).
std::string desktopExecValue(const std::string& program);
std::string execProgram(const std::string& execValue);

} // namespace sb
