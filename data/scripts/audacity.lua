-- Audacity: its settings, plug-in settings, macros and equalizer curves (in ~/.config/audacity and
-- ~/.local/share/audacity since 3.2, in ~/.audacity-data before), native or Flatpak. The plug-in registry
-- (rebuilt by scanning), autosave and temporary project files are left out.
local flatpak = {"org.audacityteam.Audacity"}
local items = {"audacity.cfg", "pluginsettings.cfg", "Macros", "EQCurves.xml"}
local id = sb_profile({
    name = "Audacity",
    description = "Audacity settings, plug-in settings, macros and equalizer curves",
    icon = "audacity.svg",
    folders = {"%APPDATA%/audacity", "%USERPROFILE%/.audacity-data"},
    markers = {"audacity.cfg"},
    items = items,
    flatpak = flatpak,
})
if id == nil then return end
sb_add_items(id, sb_with_flatpak({"%LOCALAPPDATA%/audacity"}, flatpak), {"Macros", "EQCurves.xml"})
