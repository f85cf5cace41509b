-- Polybar: the bar's configuration and its launch scripts.
sb_profile({
    name = "Polybar",
    description = "Polybar configuration and launch scripts",
    icon = "polybar.svg",
    folders = {"%APPDATA%/polybar"},
    markers = {"config.ini", "config"},
})
