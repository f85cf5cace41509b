-- mpv media player.
local folder = "%APPDATA%/mpv"
local id = sb_declare("mpv", "mpv settings, key bindings and user scripts", "mpv.svg",
    {folder .. "/mpv.conf", folder .. "/input.conf"})
if id == nil then return end
path_add(id, folder)
