-- Ghostty terminal: its configuration folder (config, themes, shaders).
sb_profile({
    name = "Ghostty",
    description = "Ghostty terminal configuration and themes",
    icon = "ghostty.svg",
    folders = {"%APPDATA%/ghostty"},
    markers = {"config", "config.ghostty"},
})
