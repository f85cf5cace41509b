// The profile scripts and icons shipped with the program, and how the user's own folders overlay them.
//
// Shipped data is found in $STOWBOX_DATA_DIR when that is set (empty: no shipped data), else beside the
// executable (<bin>/../share/stowbox/{scripts,icons}: an installation, or the build folder, which links the
// source tree's data there), else in the data folder the build was configured to install into. A program
// copied away from both finds none. Nothing is ever copied into the user's folders: a package upgrade reaches
// every user at the next reload.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sb {

// The folder that holds the shipped scripts/ and icons/, or nullopt when no place has them.
std::optional<std::string> shippedDataFolder();

// The help page shipped with the programs (help/index.html in the shipped data folder), or nullopt when it is
// not installed.
std::optional<std::string> shippedHelpPage();

// The profile scripts to run, in name order (case-insensitive, folder by folder): the shipped scripts
// overlaid by the user's scripts folder. A user file with the same name (path below its folder) as a shipped
// one replaces it; an empty user file disables it; any other user file is added. shippedFolder defaults to the
// shipped data's scripts folder; an empty string means none.
std::vector<std::string> profileScripts(const std::string& userFolder,
                                        const std::optional<std::string>& shippedFolder = std::nullopt);

// The full path of a profile's icon file: the user's icons folder first, then the shipped icons; the path in
// the user's folder when neither has it.
std::string profileIconPath(const std::string& iconsFolder, const std::string& icon);
// The desktop icon theme name to fall back on when the icon file is missing: the file name without folder and
// extension ("firefox.svg" -> "firefox").
std::string iconThemeName(const std::string& icon);

} // namespace sb
