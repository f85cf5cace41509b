-- 7-Zip run under Wine: its settings (file manager layout, compression and extraction choices) live in the
-- registry of the Wine prefix. Point STOWBOX_REGISTRY at the prefix (for example ~/.wine) to reach them.
local root = 1 -- HKEY_CURRENT_USER
local key = "Software\\7-Zip"
local subkeys = reg_enum_subkey(root, key)
-- Only the subkeys hold settings: without one there is nothing to back up.
if subkeys == nil or #subkeys == 0 then return end
local id = profile_add("7-Zip (Wine)", "7-Zip under Wine: file manager, compression and extraction settings",
    "7zip.svg")
-- Every key below Software\7-Zip is backed up (FM, Compression, Extraction, Options ...); the language choice,
-- a value of Software\7-Zip itself, is not, as a profile's registry key covers only what lies below it.
reg_add(id, root, key)
