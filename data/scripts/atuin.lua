-- Atuin shell history: its settings. The history database is in the "Shell history" profile; the sync key
-- and session (secrets) are left out.
sb_profile({
    name = "Atuin",
    description = "Atuin shell history settings (not the history)",
    icon = "atuin.svg",
    files = {"%APPDATA%/atuin/config.toml"},
})
