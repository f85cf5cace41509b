-- GIMP: settings, brushes, palettes and scripts of each installed version (GIMP 2.8 keeps them in ~/.gimp-2.8),
-- native or Flatpak, without the backups of unsaved images.
sb_profile({
    name = "GIMP",
    description = "GIMP settings, brushes, palettes, gradients and scripts",
    icon = "gimp.svg",
    folders = {"%APPDATA%/GIMP/3.0", "%APPDATA%/GIMP/2.10", "%USERPROFILE%/.gimp-2.8"},
    markers = {"gimprc", "sessionrc", "menurc"},
    flatpak = {"org.gimp.GIMP"},
    excludes = {"backups"},
})
