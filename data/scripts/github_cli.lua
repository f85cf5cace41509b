-- GitHub CLI: its settings (aliases, editor, protocol) in $GH_CONFIG_DIR or ~/.config/gh. The accounts file
-- holds the sign-in tokens: it is a profile of its own that stays off until the user enables it.
local folders = {"%GH_CONFIG_DIR%", "%APPDATA%/gh"}
sb_profile({
    name = "GitHub CLI",
    description = "GitHub CLI settings and aliases",
    icon = "github.svg",
    folders = folders,
    markers = {"config.yml"},
    items = {"config.yml"},
})
sb_profile({
    name = "GitHub CLI (accounts)",
    description = "GitHub CLI accounts and their sign-in tokens (off until enabled)",
    icon = "github.svg",
    folders = folders,
    markers = {"hosts.yml"},
    items = {"hosts.yml"},
    off = true,
})
