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
local data = sb_with_flatpak({"%LOCALAPPDATA%/kdenlive"}, flatpak)
for i = 1, #data do
    sb_add_existing(id, {data[i] .. "/profiles", data[i] .. "/effects", data[i] .. "/titles",
        data[i] .. "/export"})
end
