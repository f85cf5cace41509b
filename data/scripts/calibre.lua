-- calibre: its settings, plugins, conversion defaults and viewer settings, in $CALIBRE_CONFIG_DIRECTORY or
-- ~/.config/calibre, native or Flatpak. The book library is user data (back it up as a custom folder); the
-- content server's user database (passwords) and the caches are left out.
local items = {
    "global.py", "gui.json", "gui.py", "customize.py.json", "tweaks.json", "plugins", "conversion",
    "viewer-webengine.json", "save_to_disk.py", "shortcuts",
}
sb_profile({
    name = "calibre",
    description = "calibre settings, plugins, conversion defaults and viewer settings",
    icon = "calibre.svg",
    folders = {"%CALIBRE_CONFIG_DIRECTORY%", "%APPDATA%/calibre"},
    markers = {"global.py", "gui.json", "gui.py"},
    items = items,
    flatpak = {"com.calibre_ebook.calibre"},
})
