-- picom compositor (and compton, the program it grew from): its settings file in either place.
sb_profile({
    name = "picom",
    description = "picom compositor settings: shadows, fading, transparency, rules",
    icon = "picom.svg",
    files = {"%APPDATA%/picom.conf", "%APPDATA%/picom/picom.conf", "%APPDATA%/compton.conf",
        "%USERPROFILE%/.compton.conf"},
})
