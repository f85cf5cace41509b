-- 7-Zip run under Wine: it keeps every setting (language, file manager layout, compression and extraction
-- choices) in its key in the Wine prefix's registry, and no settings file.
local root = 1 -- HKEY_CURRENT_USER
local key = "Software\\7-Zip"
if reg_enum_subkey(root, key) == nil then return end
local id = profile_add("7-Zip (Wine)", "7-Zip under Wine: file manager, compression and extraction settings",
    "7zip.svg")
reg_add(id, root, key)
