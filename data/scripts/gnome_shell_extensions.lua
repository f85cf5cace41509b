-- GNOME Shell extensions the user installed (their settings are in the GNOME profile's settings database).
local folder = "%LOCALAPPDATA%/gnome-shell/extensions"
local id = sb_declare("GNOME Shell extensions", "GNOME Shell extensions installed for this user",
    "gnome-shell-extensions.svg", {folder})
if id == nil then return end
path_add(id, folder)
