// The user's special folders as the profile scripts see them: the documents folder is XDG_DOCUMENTS_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config/user-dirs.dirs), else ~/Documents; the profile folder is $HOME.
// Both are created when missing, and come without a trailing separator. The Wine prefix is the configured one
// (the WinePrefix setting, else $WINEPREFIX, else ~/.wine) and is never created: a script asks for it to find a
// prefix's files, and there are none when it does not exist.
#pragma once

#include <optional>
#include <string>

namespace sb {

// nullopt when the folder cannot be determined or created.
std::optional<std::string> documentsFolder();
std::optional<std::string> profileFolder();
std::optional<std::string> winePrefix();

} // namespace sb
