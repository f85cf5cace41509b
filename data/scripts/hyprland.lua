-- Hyprland compositor and its companions (hyprpaper, hyprlock, hypridle): their configuration folder.
sb_profile({
    name = "Hyprland",
    description = "Hyprland compositor, wallpaper, lock screen and idle configuration",
    icon = "hyprland.svg",
    folders = {"%APPDATA%/hypr"},
    markers = {"hyprland.conf", "hyprpaper.conf", "hyprlock.conf", "hypridle.conf"},
})
