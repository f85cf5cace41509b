-- GNU Emacs: the init file in any of the places Emacs looks for it.
local files = {"%USERPROFILE%/.emacs", "%USERPROFILE%/.emacs.el", "%USERPROFILE%/.emacs.d/init.el",
    "%APPDATA%/emacs/init.el"}
local id = sb_declare("GNU Emacs", "Emacs init files and the user's Emacs folder", "emacs.svg", files)
if id == nil then return end
sb_add_existing(id, {"%USERPROFILE%/.emacs", "%USERPROFILE%/.emacs.el"})
sb_add_folder_if(id, "%USERPROFILE%/.emacs.d", {"init.el", "early-init.el", "custom.el"})
sb_add_folder_if(id, "%APPDATA%/emacs", {"init.el", "early-init.el"})
