-- GNU Midnight Commander: settings, panel layout, directory hotlist, key map, user menu and file
-- associations, and the skins the user added. Its histories and cursor positions (in the data folder) are
-- left out.
local id = sb_profile({
    name = "Midnight Commander",
    description = "Midnight Commander settings, hotlist, key map, user menu and skins",
    icon = "mc.svg",
    folders = {"%APPDATA%/mc"},
    markers = {"ini", "panels.ini", "hotlist", "mc.keymap", "menu", "mc.ext.ini"},
    items = {"ini", "panels.ini", "hotlist", "mc.keymap", "menu", "mc.ext", "mc.ext.ini", "mcedit"},
})
if id == nil then return end
sb_add_existing(id, {"%LOCALAPPDATA%/mc/skins"})
