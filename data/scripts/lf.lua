-- lf file manager: its settings, colours and icons, and the marks (bookmarks) in its data folder. Its history
-- is in the "Shell history" profile.
local id = sb_profile({
    name = "lf",
    description = "lf file manager settings, colours, icons and marks",
    icon = "lf.svg",
    folders = {"%APPDATA%/lf"},
    markers = {"lfrc"},
    items = {"lfrc", "colors", "icons"},
})
if id == nil then return end
sb_add_existing(id, {"%LOCALAPPDATA%/lf/marks"})
