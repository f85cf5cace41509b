-- Zsh: start-up files, prompt theme and Oh My Zsh customisations, in the home folder and in the folder that
-- ZDOTDIR names (from the environment or ~/.zshenv). The history is in the "Shell history" profile.
local names = {".zshrc", ".zshenv", ".zprofile", ".zlogin", ".zlogout", ".p10k.zsh"}
local folders = sb_zsh_folders()
local files = {}
for i = 1, #folders do
    for j = 1, #names do
        files[#files + 1] = folders[i] .. "/" .. names[j]
    end
end
local id = sb_declare("Zsh", "Zsh shell start-up files and prompt theme", "zsh.svg", files)
if id == nil then return end
sb_add_existing(id, files)
sb_add_folder_if(id, "%USERPROFILE%/.oh-my-zsh/custom", {"example.zsh", "aliases.zsh"})
