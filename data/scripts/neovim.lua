-- Neovim: the configuration folder (init.lua or init.vim and everything beside it).
local folder = "%APPDATA%/nvim"
local id = sb_declare("Neovim", "Neovim configuration (init.lua or init.vim, Lua modules, plugin settings)",
    "nvim.svg", {folder .. "/init.lua", folder .. "/init.vim"})
if id == nil then return end
path_add(id, folder)
