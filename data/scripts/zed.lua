-- Zed editor: settings, key map, tasks, themes and snippets, native or Flatpak. Its database, logs and
-- downloaded extensions and language servers (in the data folder) are left out.
local items = {"settings.json", "keymap.json", "tasks.json", "debug.json", "themes", "snippets"}
sb_profile({
    name = "Zed",
    description = "Zed editor settings, key map, tasks, themes and snippets",
    icon = "zed.svg",
    folders = {"%APPDATA%/zed"},
    markers = {"settings.json", "keymap.json"},
    items = items,
    flatpak = {"dev.zed.Zed"},
})
