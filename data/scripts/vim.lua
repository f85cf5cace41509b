-- Vim: vimrc and the runtime folder with the user's own plugins and colour schemes. .viminfo is in the
-- "Shell history" profile. Undo and swap files, the netrw history and plugin checkouts a plugin manager clones
-- again (vim-plug's plugged, packages under pack/*/start) are left out.
local files = {"%USERPROFILE%/.vimrc", "%USERPROFILE%/.gvimrc", "%USERPROFILE%/.vim/vimrc"}
local id = sb_declare("Vim", "Vim settings, plugins and colour schemes", "vim.svg", files)
if id == nil then return end
sb_add_existing(id, {"%USERPROFILE%/.vimrc", "%USERPROFILE%/.gvimrc"})
if sb_add_folder_if(id, "%USERPROFILE%/.vim", {"vimrc", "autoload/plug.vim", "filetype.vim"}) then
    sb_exclude(id, "%USERPROFILE%/.vim", {"undo", "swap", ".netrwhist", "plugged", "pack/*/start/*"})
end
