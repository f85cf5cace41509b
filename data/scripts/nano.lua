-- GNU nano: its settings file in the home folder or in ~/.config/nano.
local files = {"%USERPROFILE%/.nanorc", "%APPDATA%/nano/nanorc"}
local id = sb_declare("nano", "GNU nano editor settings", "nano.svg", files)
if id == nil then return end
sb_add_existing(id, files)
