-- Firefox: the settings, bookmarks, history and extensions of every profile listed in profiles.ini, for the
-- distribution package (classic and XDG folder), the Snap and the Flatpak. Saved passwords, cookies, form
-- data and session data are a separate profile that stays off until the user enables it; caches are never
-- backed up.
local bases = sb_with_flatpak({"%USERPROFILE%/.mozilla/firefox", "%APPDATA%/mozilla/firefox"}, {"org.mozilla.firefox"})
bases[#bases + 1] = "%USERPROFILE%/snap/firefox/common/.mozilla/firefox"
local settings = {
    "prefs.js", "user.js", "places.sqlite", "favicons.sqlite", "bookmarkbackups", "search.json.mozlz4",
    "extensions.json", "extensions", "extension-settings.json", "extension-preferences.json",
    "browser-extension-data", "addonStartup.json.lz4", "handlers.json", "containers.json", "xulstore.json",
    "permissions.sqlite", "content-prefs.sqlite", "persdict.dat", "chrome",
    "cert9.db", "pkcs11.txt",
}
local secrets = {
    "logins.json", "logins-backup.json", "key4.db", "cookies.sqlite", "sessionstore.jsonlz4",
    "sessionstore-backups", "signedInUser.json", "formhistory.sqlite",
}
local id = nil
local secretId = nil
for i = 1, #bases do
    local base = bases[i]
    if sb_exists(base .. "/profiles.ini") then
        if id == nil then
            id = profile_add("Mozilla Firefox", "Firefox profiles: settings, bookmarks, history, extensions",
                "firefox.svg")
        end
        path_add(id, base .. "/profiles.ini")
        sb_add_existing(id, {base .. "/installs.ini"})
        sb_add_mozilla_items(id, base, settings)
        secretId = sb_add_mozilla_off(secretId, base, secrets, "Firefox passwords and cookies",
            "Firefox saved passwords, their key, cookies, form data and open tabs (off until enabled)", "firefox.svg")
    end
end
