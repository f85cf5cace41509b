// The profile scripts and icons shipped with the program, and where they are found at run time: beside the
// executable in an installation (<bin>/../share/stowbox/{scripts,icons}), else in the source tree's data/
// folder the build was made from (so a program run from its build folder finds them).
#pragma once

#include <optional>
#include <string>

namespace sb {

// The folder that holds the shipped scripts/ and icons/, or nullopt when neither place has them.
std::optional<std::string> shippedDataFolder();

// The first time the user's scripts folder does not exist, it is created and filled with the shipped scripts,
// and every shipped icon the icons folder lacks is copied there. Once the scripts folder exists (even empty,
// when the user removed every script on purpose) nothing is copied. Returns true when scripts were installed.
bool installShippedScripts(const std::string& scriptsFolder, const std::string& iconsFolder);

// The full path of a profile's icon file in the icons folder.
std::string profileIconPath(const std::string& iconsFolder, const std::string& icon);
// The desktop icon theme name to fall back on when the icon file is missing: the file name without folder and
// extension ("firefox.svg" -> "firefox").
std::string iconThemeName(const std::string& icon);

} // namespace sb
