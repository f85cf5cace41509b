-- Sublime Text 3 and 4: the User package (settings, key bindings, snippets, the Package Control list of
-- packages), native or Flatpak. Installed packages are left out: Package Control installs them again from
-- that list.
sb_profile({
    name = "Sublime Text",
    description = "Sublime Text settings, key bindings, snippets and package list",
    icon = "sublime-text.svg",
    folders = {"%APPDATA%/sublime-text/Packages/User", "%APPDATA%/sublime-text-3/Packages/User"},
    markers = {"Preferences.sublime-settings", "Package Control.sublime-settings", "Default (Linux).sublime-keymap"},
    flatpak = {"com.sublimetext.three"},
})
