-- Neovim: the configuration folder (init.lua or init.vim and everything beside it), native or Flatpak, and the
-- ~/.nvimrc of early versions.
sb_profile({
    name = "Neovim",
    description = "Neovim configuration (init.lua or init.vim, Lua modules, plugin settings)",
    icon = "nvim.svg",
    folders = {"%APPDATA%/nvim"},
    markers = {"init.lua", "init.vim"},
    files = {"%USERPROFILE%/.nvimrc"},
    flatpak = {"io.neovim.nvim"},
})
