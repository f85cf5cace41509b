-- micro editor: settings, key bindings, init.lua, colour schemes, syntax files and plugins, in
-- $MICRO_CONFIG_HOME or ~/.config/micro. Its buffers folder (cursor positions and undo history of edited files)
-- and backups folder (copies of unsaved files) are left out.
local items = {"settings.json", "bindings.json", "init.lua", "colorschemes", "syntax", "plug"}
sb_profile({
    name = "micro",
    description = "micro editor settings, key bindings, colour schemes and plugins",
    icon = "micro.svg",
    folders = {"%MICRO_CONFIG_HOME%", "%APPDATA%/micro"},
    markers = {"settings.json", "bindings.json", "init.lua"},
    items = items,
})
