-- foot terminal: its settings file.
sb_profile({
    name = "foot",
    description = "foot terminal configuration",
    icon = "foot.svg",
    files = {"%APPDATA%/foot/foot.ini"},
})
