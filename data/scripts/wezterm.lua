-- WezTerm terminal.
local files = {"%USERPROFILE%/.wezterm.lua", "%APPDATA%/wezterm/wezterm.lua"}
local id = sb_declare("WezTerm", "WezTerm terminal configuration", "org.wezfurlong.wezterm.svg", files)
if id == nil then return end
sb_add_existing(id, {files[1]})
sb_add_folder_if(id, "%APPDATA%/wezterm", {"wezterm.lua"})
