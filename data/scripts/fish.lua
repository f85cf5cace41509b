-- fish: configuration, universal variables and user functions. The history is in the "Shell history" profile.
local folder = "%APPDATA%/fish"
local id = sb_declare("fish", "fish shell configuration, functions and universal variables", "fish.svg",
    {folder .. "/config.fish", folder .. "/fish_variables"})
if id == nil then return end
path_add(id, folder)
