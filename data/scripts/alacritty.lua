-- Alacritty terminal.
local folder = "%APPDATA%/alacritty"
local files = {folder .. "/alacritty.toml", folder .. "/alacritty.yml", "%USERPROFILE%/.alacritty.toml",
    "%USERPROFILE%/.alacritty.yml"}
local id = sb_declare("Alacritty", "Alacritty terminal configuration and themes", "Alacritty.svg", files)
if id == nil then return end
sb_add_existing(id, {files[3], files[4]})
sb_add_folder_if(id, folder, {"alacritty.toml", "alacritty.yml"})
