-- Zellij terminal workspace: settings, layouts and themes, in $ZELLIJ_CONFIG_DIR or ~/.config/zellij.
sb_profile({
    name = "Zellij",
    description = "Zellij settings, layouts and themes",
    icon = "zellij.svg",
    folders = {"%ZELLIJ_CONFIG_DIR%", "%APPDATA%/zellij"},
    markers = {"config.kdl", "config.yaml"},
    items = {"config.kdl", "config.yaml", "layouts", "themes"},
})
