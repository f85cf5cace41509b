-- KeePassXC: the program's settings, native or Flatpak. The password databases are the user's own files
-- (back them up as custom items); the list of recently opened databases is a cache and is left out.
sb_profile({
    name = "KeePassXC",
    description = "KeePassXC settings (not the password databases)",
    icon = "keepassxc.svg",
    folders = {"%APPDATA%/keepassxc"},
    markers = {"keepassxc.ini"},
    items = {"keepassxc.ini"},
    flatpak = {"org.keepassxc.KeePassXC"},
})
