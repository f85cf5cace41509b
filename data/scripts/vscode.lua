-- Visual Studio Code and VSCodium: user settings, key bindings and snippets (not the caches).
local variants = {"%APPDATA%/Code/User", "%APPDATA%/VSCodium/User", "%APPDATA%/Code - OSS/User"}
local id = nil
for i = 1, #variants do
    local user = variants[i]
    if sb_any_exists({user .. "/settings.json", user .. "/keybindings.json"}) then
        if id == nil then
            id = profile_add("Visual Studio Code", "VS Code and VSCodium settings, key bindings and snippets",
                "code.svg")
        end
        sb_add_existing(id, {user .. "/settings.json", user .. "/keybindings.json"})
        path_add(id, user .. "/snippets")
    end
end
