-- dunst notification daemon: its settings file and the drop-in files beside it.
sb_profile({
    name = "dunst",
    description = "dunst notification settings and rules",
    icon = "dunst.svg",
    folders = {"%APPDATA%/dunst"},
    markers = {"dunstrc"},
    items = {"dunstrc", "dunstrc.d"},
})
