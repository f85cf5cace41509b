-- Newsboat feed reader: its settings and feed list, in ~/.newsboat or ~/.config/newsboat. The article cache
-- and the search and command histories are left out.
sb_profile({
    name = "Newsboat",
    description = "Newsboat settings and feed list",
    icon = "newsboat.svg",
    folders = {"%USERPROFILE%/.newsboat", "%APPDATA%/newsboat"},
    markers = {"urls", "config"},
    items = {"urls", "config"},
})
