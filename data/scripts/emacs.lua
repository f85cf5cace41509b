-- GNU Emacs: the init files and the user's own Lisp, snippets and themes, in any of the places Emacs looks for
-- them. Downloaded packages (elpa, straight) and compiled caches (eln-cache) are left out: Emacs fetches and
-- builds them again.
local files = {"%USERPROFILE%/.emacs", "%USERPROFILE%/.emacs.el", "%USERPROFILE%/.emacs.d/init.el",
    "%APPDATA%/emacs/init.el", "%USERPROFILE%/.emacs.d/early-init.el", "%APPDATA%/emacs/early-init.el"}
local id = sb_declare("GNU Emacs", "Emacs init files, the user's own Lisp, snippets and themes", "emacs.svg", files)
if id == nil then return end
sb_add_existing(id, {"%USERPROFILE%/.emacs", "%USERPROFILE%/.emacs.el"})
local inside = {"init.el", "early-init.el", "custom.el", "config.org", "config.el", "lisp", "site-lisp",
    "snippets", "themes", "templates", "bookmarks", "abbrev_defs", "straight/versions"}
local folders = {"%USERPROFILE%/.emacs.d", "%APPDATA%/emacs"}
for i = 1, #folders do
    for j = 1, #inside do
        sb_add_existing(id, {folders[i] .. "/" .. inside[j]})
    end
end
-- Doom Emacs keeps the user's configuration in a folder of its own.
sb_add_folder_if(id, "%USERPROFILE%/.doom.d", {"init.el", "config.el"})
sb_add_folder_if(id, "%APPDATA%/doom", {"init.el", "config.el"})
