-- X11 session files: resources, key map and start-up scripts. The X authority file (a secret) and the
-- session's error log are left out.
sb_profile({
    name = "X11 resources",
    description = "X resources, key map and X session start-up files",
    icon = "xorg.svg",
    files = {
        "%USERPROFILE%/.Xresources", "%USERPROFILE%/.Xdefaults", "%USERPROFILE%/.xinitrc", "%USERPROFILE%/.Xmodmap",
        "%USERPROFILE%/.xprofile", "%USERPROFILE%/.xsession", "%USERPROFILE%/.xsessionrc",
    },
})
