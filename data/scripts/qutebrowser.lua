-- qutebrowser: its configuration folder (config.py, settings made in the browser, quickmarks, bookmarks) and
-- the user scripts in its data folder, native or Flatpak. The history, cookies and saved sessions are a
-- profile of their own that stays off until the user enables it; the caches are left out.
local flatpak = {"org.qutebrowser.qutebrowser"}
local id = sb_profile({
    name = "qutebrowser",
    description = "qutebrowser settings, quickmarks, bookmarks and user scripts",
    icon = "qutebrowser.svg",
    folders = {"%APPDATA%/qutebrowser"},
    markers = {"config.py", "autoconfig.yml", "quickmarks", "bookmarks/urls"},
    flatpak = flatpak,
})
local data = sb_with_flatpak({"%LOCALAPPDATA%/qutebrowser"}, flatpak)
if id ~= nil then
    sb_add_items(id, data, {"greasemonkey", "userscripts"})
end
local private = {"history.sqlite", "sessions", "webengine/Cookies"}
sb_profile({
    name = "qutebrowser history and cookies",
    description = "qutebrowser history, cookies and saved sessions (off until enabled)",
    icon = "qutebrowser.svg",
    folders = data,
    markers = private,
    items = private,
    off = true,
})
