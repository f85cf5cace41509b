-- Rofi launcher: its configuration folder and the themes the user added.
local id = sb_profile({
    name = "Rofi",
    description = "Rofi launcher configuration and themes",
    icon = "rofi.svg",
    folders = {"%APPDATA%/rofi"},
    markers = {"config.rasi", "config"},
})
if id == nil then return end
sb_add_existing(id, {"%LOCALAPPDATA%/rofi/themes"})
