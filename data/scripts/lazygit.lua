-- lazygit: its settings file, where $LG_CONFIG_FILE or $CONFIG_DIR name it or in ~/.config/lazygit. Its state
-- file (recent repositories, dismissed pop-ups) is left out.
sb_profile({
    name = "lazygit",
    description = "lazygit settings: key bindings, theme, custom commands",
    icon = "lazygit.svg",
    folders = {"%CONFIG_DIR%", "%APPDATA%/lazygit"},
    markers = {"config.yml"},
    items = {"config.yml"},
    files = {"%LG_CONFIG_FILE%"},
})
