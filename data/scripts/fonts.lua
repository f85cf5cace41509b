-- Fonts the user installed, and font configuration.
local config = "%APPDATA%/fontconfig"
local files = {config .. "/fonts.conf", "%USERPROFILE%/.fonts.conf"}
local folders = {"%LOCALAPPDATA%/fonts", "%USERPROFILE%/.fonts"}
local id = sb_declare("Fonts", "Fonts installed for this user and font configuration", "preferences-desktop-font.svg",
    {files[1], files[2], config .. "/conf.d", folders[1], folders[2]})
if id == nil then return end
-- The fontconfig folder holds fonts.conf: adding both would store it twice.
if not sb_add_folder_if(id, config, {"conf.d", "fonts.conf"}) then
    sb_add_existing(id, {files[1]})
end
sb_add_existing(id, {files[2], folders[1], folders[2]})
