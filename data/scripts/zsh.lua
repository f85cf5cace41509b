-- Zsh: start-up files, prompt theme and Oh My Zsh customisations.
local files = {
    "%USERPROFILE%/.zshrc", "%USERPROFILE%/.zshenv", "%USERPROFILE%/.zprofile", "%USERPROFILE%/.zlogin",
    "%USERPROFILE%/.zlogout", "%USERPROFILE%/.p10k.zsh", "%USERPROFILE%/.zsh_history",
}
local id = sb_declare("Zsh", "Zsh shell start-up files, prompt theme and history", "zsh.svg", files)
if id == nil then return end
sb_add_existing(id, files)
sb_add_folder_if(id, "%USERPROFILE%/.oh-my-zsh/custom", {"example.zsh", "aliases.zsh"})
