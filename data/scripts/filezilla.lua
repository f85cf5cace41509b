-- FileZilla: its settings, native or Flatpak. The Site Manager's sites keep their passwords (merely encoded):
-- they are a profile of their own that stays off until the user enables it. The recent servers list (which
-- holds passwords as well) and the queue are left out.
local folders = {"%APPDATA%/filezilla", "%USERPROFILE%/.filezilla"}
local flatpak = {"org.filezillaproject.Filezilla"}
sb_profile({
    name = "FileZilla",
    description = "FileZilla settings and layout",
    icon = "filezilla.svg",
    folders = folders,
    markers = {"filezilla.xml"},
    items = {"filezilla.xml", "layout.xml", "filters.xml"},
    flatpak = flatpak,
})
sb_profile({
    name = "FileZilla sites",
    description = "FileZilla Site Manager entries with their passwords (off until enabled)",
    icon = "filezilla.svg",
    folders = folders,
    markers = {"sitemanager.xml"},
    items = {"sitemanager.xml"},
    flatpak = flatpak,
    off = true,
})
