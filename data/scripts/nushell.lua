-- Nushell: its start-up files and the user's autoload scripts. The history is in the "Shell history" profile.
local items = {"config.nu", "env.nu", "login.nu", "autoload", "scripts"}
sb_profile({
    name = "Nushell",
    description = "Nushell configuration, environment and scripts",
    icon = "nushell.svg",
    folders = {"%APPDATA%/nushell"},
    markers = {"config.nu", "env.nu", "login.nu"},
    items = items,
})
