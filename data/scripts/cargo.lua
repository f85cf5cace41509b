-- Cargo: the user's settings (registries, build options, aliases) in $CARGO_HOME or ~/.cargo. The registry
-- tokens in credentials.toml are a profile of their own that stays off until the user enables it; the
-- installed programs, the registry index and the downloaded crates are left out.
local folders = {"%CARGO_HOME%", "%USERPROFILE%/.cargo"}
sb_profile({
    name = "Cargo",
    description = "Cargo settings: registries, build options and aliases",
    icon = "cargo.svg",
    folders = folders,
    markers = {"config.toml", "config"},
    items = {"config.toml", "config"},
})
sb_profile({
    name = "Cargo (registry tokens)",
    description = "Cargo registry tokens (off until enabled)",
    icon = "cargo.svg",
    folders = folders,
    markers = {"credentials.toml", "credentials"},
    items = {"credentials.toml", "credentials"},
    off = true,
})
