-- Notepad run under Wine: font, window position and size, page set-up, word wrap and status bar. Notepad keeps
-- them all as values of its one key, written when it closes.
local root = 1 -- HKEY_CURRENT_USER
local key = "Software\\Microsoft\\Notepad"
if reg_enum_val_name(root, key) == nil then return end
local id = profile_add("Notepad (Wine)", "Notepad under Wine: font, window position and size, page set-up",
    "notepad.svg")
reg_add(id, root, key)
