-- Wine: the settings Wine itself keeps in the registry (Windows version, graphics, libraries, fonts).
-- Point STOWBOX_REGISTRY at the Wine prefix (for example ~/.wine) to reach them.
local root = 1 -- HKEY_CURRENT_USER
if reg_enum_subkey(root, "Software\\Wine") == nil then return end
local id = profile_add("Wine", "Wine settings: Windows version, graphics, library overrides, fonts", "wine.svg")
reg_add(id, root, "Software\\Wine")
