-- Starship: the shell prompt's configuration, where $STARSHIP_CONFIG names it or in its usual places.
sb_profile({
    name = "Starship",
    description = "Starship shell prompt configuration",
    icon = "starship.svg",
    files = {"%STARSHIP_CONFIG%", "%APPDATA%/starship.toml", "%APPDATA%/starship/starship.toml"},
})
