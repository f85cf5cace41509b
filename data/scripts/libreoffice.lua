-- LibreOffice: the user profile (settings, autocorrect lists, templates, custom dictionaries), native or Flatpak,
-- without its document backups, temporary files and extension caches.
sb_profile({
    name = "LibreOffice",
    description = "LibreOffice settings, autocorrect, templates and dictionaries",
    icon = "libreoffice-startcenter.svg",
    folders = {"%APPDATA%/libreoffice/4/user"},
    markers = {"registrymodifications.xcu"},
    flatpak = {"org.libreoffice.LibreOffice"},
    excludes = {"backup", "temp", "extensions/tmp", "uno_packages/cache"},
})
