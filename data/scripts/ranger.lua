-- ranger file manager: its configuration folder (rc.conf, rifle.conf, commands, scope.sh, colour schemes and
-- plugins) and the bookmarks and tags in its data folder. Its history is in the "Shell history" profile.
local id = sb_profile({
    name = "ranger",
    description = "ranger file manager settings, commands, plugins and bookmarks",
    icon = "ranger.svg",
    folders = {"%APPDATA%/ranger"},
    markers = {"rc.conf", "rifle.conf", "commands.py", "scope.sh"},
})
if id == nil then return end
sb_add_existing(id, {"%LOCALAPPDATA%/ranger/bookmarks", "%LOCALAPPDATA%/ranger/tagged"})
