-- Firefox: every profile listed in profiles.ini (bookmarks, passwords, extensions, settings), for the
-- distribution package (classic and XDG folder), the Snap and the Flatpak.
local bases = {
    "%USERPROFILE%/.mozilla/firefox",
    "%APPDATA%/mozilla/firefox",
    "%USERPROFILE%/snap/firefox/common/.mozilla/firefox",
    "%USERPROFILE%/.var/app/org.mozilla.firefox/.mozilla/firefox",
}
local id = nil
for i = 1, #bases do
    if sb_exists(bases[i] .. "/profiles.ini") then
        if id == nil then
            id = profile_add("Mozilla Firefox", "Firefox profiles: bookmarks, history, passwords, extensions, settings",
                "firefox.svg")
        end
        sb_add_mozilla_profiles(id, bases[i])
    end
end
