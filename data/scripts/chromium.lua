-- Chromium and Google Chrome: the settings, bookmarks and list of extensions of each browser profile
-- ("Default", "Profile 1", ...). Cookies, saved passwords and form data are never backed up.
local browsers = {
    {"Chromium", "chromium.svg", sb_with_flatpak({"%APPDATA%/chromium"}, {"org.chromium.Chromium"})},
    {"Google Chrome", "google-chrome.svg", sb_with_flatpak({"%APPDATA%/google-chrome"}, {"com.google.Chrome"})},
}
local snap = browsers[1][3]
snap[#snap + 1] = "%USERPROFILE%/snap/chromium/common/chromium"
-- Preferences and Secure Preferences hold the settings and the installed extensions with their settings.
local files = {"Preferences", "Secure Preferences", "Bookmarks", "Custom Dictionary.txt"}
for b = 1, #browsers do
    local name = browsers[b][1]
    local folders = browsers[b][3]
    local id = nil
    for f = 1, #folders do
        local base = folders[f]
        local profiles = {"Default"}
        for n = 1, 20 do
            profiles[#profiles + 1] = "Profile " .. n
        end
        for p = 1, #profiles do
            local folder = base .. "/" .. profiles[p]
            if sb_exists(folder .. "/Preferences") then
                if id == nil then
                    id = profile_add(name, name .. " settings, bookmarks and extensions list (no cookies or passwords)",
                        browsers[b][2])
                end
                sb_add_existing(id, {base .. "/Local State"})
                sb_add_existing(id, {folder .. "/" .. files[1], folder .. "/" .. files[2], folder .. "/" .. files[3],
                    folder .. "/" .. files[4]})
            end
        end
    end
end
