-- Visual Studio Code and VSCodium: user settings, key bindings, snippets and the list of installed extensions
-- (not the extensions themselves, which the editor installs again, nor the caches). Their Flatpak installs
-- keep the extensions in the app's data folder.
local variants = {
    {"%APPDATA%/Code/User", "%USERPROFILE%/.vscode/extensions/extensions.json"},
    {"%APPDATA%/VSCodium/User", "%USERPROFILE%/.vscode-oss/extensions/extensions.json"},
    {"%APPDATA%/Code - OSS/User", "%USERPROFILE%/.vscode-oss/extensions/extensions.json"},
    {sb_flatpak_path("%APPDATA%/Code/User", "com.visualstudio.code"),
        sb_flatpak_path("%LOCALAPPDATA%/vscode/extensions/extensions.json", "com.visualstudio.code")},
    {sb_flatpak_path("%APPDATA%/VSCodium/User", "com.vscodium.codium"),
        sb_flatpak_path("%LOCALAPPDATA%/codium/extensions/extensions.json", "com.vscodium.codium")},
}
local id = nil
for i = 1, #variants do
    local user = variants[i][1]
    local extensions = variants[i][2]
    if sb_any_exists({user .. "/settings.json", user .. "/keybindings.json", extensions}) then
        if id == nil then
            id = profile_add("Visual Studio Code",
                "VS Code and VSCodium settings, key bindings, snippets and extensions list", "code.svg")
        end
        sb_add_existing(id, {user .. "/settings.json", user .. "/keybindings.json", user .. "/snippets", extensions})
    end
end
