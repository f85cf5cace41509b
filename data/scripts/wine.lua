-- Wine: the settings Wine itself keeps in HKEY_CURRENT_USER\Software\Wine (graphics, drivers, library overrides,
-- fonts, per-program settings) and the prefix's win.ini, which older programs still read and write. Both live in
-- the configured Wine prefix; the file is stored as %WINEPREFIX%/..., so it comes back into whichever prefix is
-- configured where it is restored, next to the keys.
local root = 1 -- HKEY_CURRENT_USER
local key = "Software\\Wine"
if reg_enum_subkey(root, key) == nil then return end
local id = profile_add("Wine", "Wine settings: graphics, drivers, library overrides, fonts, per-program settings",
    "wine.svg")
reg_add(id, root, key)
local prefix = path_get_wineprefix()
if prefix ~= nil then
    sb_add_existing(id, { prefix .. "/drive_c/windows/win.ini" })
end
