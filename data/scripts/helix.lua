-- Helix editor: settings, language settings and themes, native or Flatpak. The runtime folder (grammars it
-- fetches and builds) is left out.
local items = {"config.toml", "languages.toml", "themes", "ignore"}
sb_profile({
    name = "Helix",
    description = "Helix editor settings, language settings and themes",
    icon = "helix.svg",
    folders = {"%APPDATA%/helix"},
    markers = {"config.toml", "languages.toml"},
    items = items,
    flatpak = {"com.helix_editor.Helix"},
})
