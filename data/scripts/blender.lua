-- Blender 2.70 and later: the preferences, start-up file, file browser bookmarks and the user's scripts and
-- add-ons of each version, native or Flatpak. The recent-files list, downloaded extensions and caches are left out.
local folders = {}
local series = {{"2.", 70, 79}, {"2.", 80, 83}, {"2.", 90, 93}, {"3.", 0, 6}, {"4.", 0, 9}, {"5.", 0, 9}}
for s = 1, #series do
    for minor = series[s][2], series[s][3] do
        folders[#folders + 1] = "%APPDATA%/blender/" .. series[s][1] .. minor
    end
end
sb_profile({
    name = "Blender",
    description = "Blender preferences, start-up file, bookmarks, scripts and add-ons",
    icon = "blender.svg",
    folders = folders,
    markers = {"config/userpref.blend", "config/startup.blend"},
    items = {"config/userpref.blend", "config/startup.blend", "config/bookmarks.txt", "scripts"},
    flatpak = {"org.blender.Blender"},
})
