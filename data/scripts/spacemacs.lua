-- Spacemacs: the dotfile (~/.spacemacs, or init.el in $SPACEMACSDIR or ~/.spacemacs.d) and the user's private
-- layers. The Spacemacs distribution itself in ~/.emacs.d is left out (it is a git checkout), and so is
-- ~/.spacemacs.env, a copy of the shell's variables that may hold tokens.
local id = sb_profile({
    name = "Spacemacs",
    description = "Spacemacs dotfile and private layers",
    icon = "spacemacs.svg",
    folders = {"%SPACEMACSDIR%", "%USERPROFILE%/.spacemacs.d"},
    markers = {"init.el"},
    files = {"%USERPROFILE%/.spacemacs"},
})
if id == nil then return end
sb_add_existing(id, {"%USERPROFILE%/.emacs.d/private"})
