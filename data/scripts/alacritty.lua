-- Alacritty terminal: its configuration folder, or a single configuration file in ~/.config or the home
-- folder.
local folder = "%APPDATA%/alacritty"
local single = {"%APPDATA%/alacritty.toml", "%APPDATA%/alacritty.yml", "%USERPROFILE%/.alacritty.toml",
    "%USERPROFILE%/.alacritty.yml"}
local id = sb_declare("Alacritty", "Alacritty terminal configuration and themes", "Alacritty.svg",
    {folder .. "/alacritty.toml", folder .. "/alacritty.yml", single[1], single[2], single[3], single[4]})
if id == nil then return end
sb_add_existing(id, single)
sb_add_folder_if(id, folder, {"alacritty.toml", "alacritty.yml"})
