-- Krita: its settings, display settings and shortcuts, and the resources the user made or added (brushes,
-- presets, palettes, patterns, gradients, workspaces, Python plug-ins), native or Flatpak. The resource cache
-- database is left out: Krita builds it again.
local flatpak = {"org.kde.krita"}
local id = sb_profile({
    name = "Krita",
    description = "Krita settings, shortcuts, brushes, palettes, workspaces and plug-ins",
    icon = "krita.svg",
    files = {"%APPDATA%/kritarc", "%APPDATA%/kritadisplayrc", "%APPDATA%/kritashortcutsrc"},
    flatpak = flatpak,
})
if id == nil then return end
local resources = {"brushes", "paintoppresets", "palettes", "patterns", "gradients", "workspaces", "input",
    "actions", "pykrita", "bundles"}
sb_add_items(id, sb_with_flatpak({"%LOCALAPPDATA%/krita"}, flatpak), resources)
