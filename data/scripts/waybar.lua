-- Waybar: the bar's modules, style sheet and the scripts beside them.
sb_profile({
    name = "Waybar",
    description = "Waybar modules, style sheet and scripts",
    icon = "waybar.svg",
    folders = {"%APPDATA%/waybar"},
    markers = {"config", "config.jsonc", "style.css"},
})
