-- Vim: vimrc and the runtime folder with plugins and colour schemes. .viminfo is in the "Shell history"
-- profile.
local files = {"%USERPROFILE%/.vimrc", "%USERPROFILE%/.gvimrc", "%USERPROFILE%/.vim/vimrc"}
local id = sb_declare("Vim", "Vim settings, plugins and colour schemes", "vim.svg", files)
if id == nil then return end
sb_add_existing(id, {"%USERPROFILE%/.vimrc", "%USERPROFILE%/.gvimrc"})
sb_add_folder_if(id, "%USERPROFILE%/.vim", {"vimrc", "autoload/plug.vim", "filetype.vim"})
