-- kitty terminal.
local folder = "%APPDATA%/kitty"
local id = sb_declare("kitty", "kitty terminal configuration, themes and sessions", "kitty.svg",
    {folder .. "/kitty.conf"})
if id == nil then return end
path_add(id, folder)
