-- yazi file manager: its configuration folder (settings, key map, theme, init.lua, plugins and flavours), in
-- $YAZI_CONFIG_HOME or ~/.config/yazi.
sb_profile({
    name = "yazi",
    description = "yazi file manager settings, key map, theme and plugins",
    icon = "yazi.svg",
    folders = {"%YAZI_CONFIG_HOME%", "%APPDATA%/yazi"},
    markers = {"yazi.toml", "keymap.toml", "theme.toml", "init.lua", "package.toml"},
})
