-- Wine: the settings Wine itself keeps below HKEY_CURRENT_USER\Software\Wine (graphics, drivers, library
-- overrides, fonts, per-program settings). Every key below it is backed up; the few values kept in the key
-- itself (such as ShowDotFiles) are not, as a profile's registry key covers only what lies below it.
-- They are read from the Wine prefix of the setting WinePrefix ($WINEPREFIX or ~/.wine by default).
local root = 1 -- HKEY_CURRENT_USER
local subkeys = reg_enum_subkey(root, "Software\\Wine")
if subkeys == nil or #subkeys == 0 then return end
local id = profile_add("Wine", "Wine settings: graphics, drivers, library overrides, fonts, per-program settings",
    "wine.svg")
reg_add(id, root, "Software\\Wine")
