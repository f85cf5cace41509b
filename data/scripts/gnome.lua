-- GNOME: the settings database (dconf), GTK settings and bookmarks, monitor layout.
local files = {
    "%APPDATA%/dconf/user", "%APPDATA%/gtk-3.0/settings.ini", "%APPDATA%/gtk-3.0/bookmarks",
    "%APPDATA%/gtk-4.0/settings.ini", "%APPDATA%/monitors.xml", "%APPDATA%/mimeapps.list",
}
local id = sb_declare("GNOME", "GNOME desktop settings (dconf), GTK settings and bookmarks, monitor layout",
    "gnome.svg", files)
if id == nil then return end
sb_add_existing(id, files)
