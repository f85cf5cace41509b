-- Flameshot: its settings file, native or Flatpak (older versions kept it under the author's name).
sb_profile({
    name = "Flameshot",
    description = "Flameshot settings: tools, colours, save folder, shortcuts",
    icon = "flameshot.svg",
    folders = {"%APPDATA%/flameshot", "%APPDATA%/Dharkael"},
    markers = {"flameshot.ini"},
    items = {"flameshot.ini"},
    flatpak = {"org.flameshot.Flameshot"},
})
