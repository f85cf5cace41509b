-- fastfetch and neofetch: the system information tools' settings.
sb_profile({
    name = "fastfetch",
    description = "fastfetch and neofetch settings",
    icon = "fastfetch.svg",
    files = {"%APPDATA%/fastfetch/config.jsonc", "%APPDATA%/neofetch/config.conf"},
})
