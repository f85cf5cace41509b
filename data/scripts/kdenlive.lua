-- Kdenlive video editor: its settings file and the user's render profiles, effects and title templates,
-- native or Flatpak. Proxy clips and thumbnails (caches) are left out.
local flatpak = {"org.kde.kdenlive"}
local id = sb_profile({
    name = "Kdenlive",
    description = "Kdenlive settings, render profiles, effects and title templates",
    icon = "kdenlive.svg",
    files = {"%APPDATA%/kdenliverc"},
    flatpak = flatpak,
})
if id == nil then return end
sb_add_items(id, sb_with_flatpak({"%LOCALAPPDATA%/kdenlive"}, flatpak), {"profiles", "effects", "titles", "export"})
