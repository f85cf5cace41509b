-- WezTerm terminal: ~/.wezterm.lua or the configuration folder, native or Flatpak.
sb_profile({
    name = "WezTerm",
    description = "WezTerm terminal configuration",
    icon = "org.wezfurlong.wezterm.svg",
    folders = {"%APPDATA%/wezterm"},
    markers = {"wezterm.lua"},
    files = {"%USERPROFILE%/.wezterm.lua"},
    flatpak = {"org.wezfurlong.wezterm"},
})
