-- Konsole: its settings file and the profiles and colour schemes in the data folder, native or Flatpak.
local flatpak = {"org.kde.konsole"}
local id = sb_profile({
    name = "Konsole",
    description = "Konsole terminal settings, profiles and colour schemes",
    icon = "utilities-terminal.svg",
    files = {"%APPDATA%/konsolerc"},
    flatpak = flatpak,
})
if id == nil then return end
sb_add_existing(id, sb_with_flatpak({"%LOCALAPPDATA%/konsole"}, flatpak))
