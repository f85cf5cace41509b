-- Fonts the user installed, and font configuration.
local conf = {"%APPDATA%/fontconfig/fonts.conf", "%USERPROFILE%/.fonts.conf"}
local folders = {"%LOCALAPPDATA%/fonts", "%USERPROFILE%/.fonts"}
local id = profile_add("Fonts", "Fonts installed for this user and font configuration", "preferences-desktop-font.svg")
sb_add_existing(id, conf)
sb_add_folder_if(id, "%APPDATA%/fontconfig", {"conf.d/README", "fonts.conf"})
for i = 1, #folders do
    path_add(id, folders[i])
end
