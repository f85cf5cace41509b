-- Wine: the settings Wine itself keeps in HKEY_CURRENT_USER\Software\Wine and below it (graphics, drivers,
-- library overrides, fonts, per-program settings).
-- They are read from the Wine prefix of the setting WinePrefix ($WINEPREFIX or ~/.wine by default).
local root = 1 -- HKEY_CURRENT_USER
local key = "Software\\Wine"
if reg_enum_subkey(root, key) == nil then return end
local id = profile_add("Wine", "Wine settings: graphics, drivers, library overrides, fonts, per-program settings",
    "wine.svg")
reg_add(id, root, key)
