-- Thunderbird: every profile listed in profiles.ini (mail, accounts, address books, settings).
local bases = {
    "%USERPROFILE%/.thunderbird",
    "%USERPROFILE%/snap/thunderbird/common/.thunderbird",
    "%USERPROFILE%/.var/app/org.mozilla.Thunderbird/.thunderbird",
}
local id = nil
for i = 1, #bases do
    if sb_exists(bases[i] .. "/profiles.ini") then
        if id == nil then
            id = profile_add("Mozilla Thunderbird", "Thunderbird profiles: mail, accounts, address books, settings",
                "thunderbird.svg")
        end
        sb_add_mozilla_profiles(id, bases[i])
    end
end
