-- Zsh: start-up files, prompt theme and Oh My Zsh customisations. The history is in the "Shell history"
-- profile.
local files = {
    "%USERPROFILE%/.zshrc", "%USERPROFILE%/.zshenv", "%USERPROFILE%/.zprofile", "%USERPROFILE%/.zlogin",
    "%USERPROFILE%/.zlogout", "%USERPROFILE%/.p10k.zsh",
}
local id = sb_declare("Zsh", "Zsh shell start-up files and prompt theme", "zsh.svg", files)
if id == nil then return end
sb_add_existing(id, files)
sb_add_folder_if(id, "%USERPROFILE%/.oh-my-zsh/custom", {"example.zsh", "aliases.zsh"})
