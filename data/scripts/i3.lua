-- i3 window manager: its configuration folder (config and the files it includes or runs) and the i3status bar.
sb_profile({
    name = "i3",
    description = "i3 window manager configuration and i3status bar",
    icon = "i3.svg",
    folders = {"%APPDATA%/i3", "%USERPROFILE%/.i3", "%APPDATA%/i3status"},
    markers = {"config"},
    files = {"%USERPROFILE%/.i3status.conf"},
})
