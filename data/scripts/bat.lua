-- bat: its settings file and the themes and syntaxes the user added, where $BAT_CONFIG_PATH names the file
-- or in ~/.config/bat. The built theme and syntax cache is left out.
local id = sb_profile({
    name = "bat",
    description = "bat settings, themes and syntaxes",
    icon = "bat.svg",
    files = {"%BAT_CONFIG_PATH%", "%APPDATA%/bat/config"},
})
if id == nil then return end
sb_add_existing(id, {"%APPDATA%/bat/themes", "%APPDATA%/bat/syntaxes"})
