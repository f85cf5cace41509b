-- GNU Emacs: the init files and the user's own Lisp, snippets and themes, in any of the places Emacs looks for
-- them, native or Flatpak. Downloaded packages (elpa, straight) and compiled caches (eln-cache) are left out:
-- Emacs fetches and builds them again.
local flatpak = {"org.gnu.emacs"}
local single = sb_with_flatpak({"%USERPROFILE%/.emacs", "%USERPROFILE%/.emacs.el"}, flatpak)
local folders = sb_with_flatpak({"%USERPROFILE%/.emacs.d", "%APPDATA%/emacs"}, flatpak)
local markers = {}
for i = 1, #single do
    markers[#markers + 1] = single[i]
end
for i = 1, #folders do
    markers[#markers + 1] = folders[i] .. "/init.el"
    markers[#markers + 1] = folders[i] .. "/early-init.el"
end
local id = sb_declare("GNU Emacs", "Emacs init files, the user's own Lisp, snippets and themes", "emacs.svg", markers)
if id == nil then return end
sb_add_existing(id, single)
local inside = {"init.el", "early-init.el", "custom.el", "config.org", "config.el", "lisp", "site-lisp",
    "snippets", "themes", "templates", "bookmarks", "abbrev_defs", "straight/versions"}
for i = 1, #folders do
    for j = 1, #inside do
        sb_add_existing(id, {folders[i] .. "/" .. inside[j]})
    end
end
-- Doom Emacs keeps the user's configuration in a folder of its own.
sb_add_folder_if(id, "%USERPROFILE%/.doom.d", {"init.el", "config.el"})
sb_add_folder_if(id, "%APPDATA%/doom", {"init.el", "config.el"})
