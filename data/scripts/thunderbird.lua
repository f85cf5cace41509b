-- Thunderbird: the mail, accounts, address books, calendars and settings of every profile listed in
-- profiles.ini. Saved passwords and cookies are a separate profile, and so is the offline copy of IMAP mail
-- (a cache of what the server holds); both stay off until the user enables them.
local bases = sb_with_flatpak({"%USERPROFILE%/.thunderbird"}, {"org.mozilla.Thunderbird"})
bases[#bases + 1] = "%USERPROFILE%/snap/thunderbird/common/.thunderbird"
local settings = {
    "prefs.js", "user.js", "Mail", "abook.sqlite", "history.sqlite", "abook-1.sqlite", "abook-2.sqlite",
    "abook-3.sqlite", "calendar-data", "extensions.json", "extensions", "extension-settings.json",
    "extension-preferences.json", "browser-extension-data", "training.dat", "virtualFolders.dat",
    "msgFilterRules.dat", "mailViews.dat", "panacea.dat", "handlers.json", "xulstore.json", "chrome",
    "permissions.sqlite", "persdict.dat", "cert9.db", "pkcs11.txt",
}
local secrets = {"logins.json", "logins-backup.json", "key4.db", "cookies.sqlite", "session.json"}
local id = nil
local secretId = nil
local offlineId = nil
for i = 1, #bases do
    local base = bases[i]
    if sb_exists(base .. "/profiles.ini") then
        if id == nil then
            id = profile_add("Mozilla Thunderbird",
                "Thunderbird profiles: local mail, accounts, address books, calendars, settings", "thunderbird.svg")
        end
        path_add(id, base .. "/profiles.ini")
        sb_add_existing(id, {base .. "/installs.ini"})
        sb_add_mozilla_items(id, base, settings)
        secretId = sb_add_mozilla_off(secretId, base, secrets, "Thunderbird passwords and cookies",
            "Thunderbird saved passwords, their key and cookies (off until enabled)", "thunderbird.svg")
        offlineId = sb_add_mozilla_off(offlineId, base, {"ImapMail"}, "Thunderbird offline mail",
            "Thunderbird's offline copy of IMAP mail, which the server holds (off until enabled)", "thunderbird.svg")
        -- The mail filters of IMAP accounts live in the offline store's folders: named one by one.
        local folders = sb_mozilla_profile_folders(base)
        for j = 1, #folders do
            local prefs = file_read_lines(folders[j] .. "/prefs.js")
            if prefs ~= nil then
                for k = 1, #prefs do
                    local m = re_match(prefs[k],
                        "\\s*user_pref\\(\"mail\\.server\\.[^\"]+\\.directory-rel\", \"\\[ProfD\\](ImapMail/[^\"/]+)\"\\);\\s*")
                    if m ~= nil then
                        sb_add_existing(id, {folders[j] .. "/" .. m[1] .. "/msgFilterRules.dat"})
                    end
                end
            end
        end
    end
end
