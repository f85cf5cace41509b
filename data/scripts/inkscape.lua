-- Inkscape: preferences, keyboard shortcuts, palettes and templates, native or Flatpak.
sb_profile({
    name = "Inkscape",
    description = "Inkscape preferences, shortcuts, palettes and templates",
    icon = "inkscape.svg",
    folders = {"%APPDATA%/inkscape"},
    markers = {"preferences.xml"},
    flatpak = {"org.inkscape.Inkscape"},
})
