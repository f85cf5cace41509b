-- mpv media player: its configuration folder, native or Flatpak, or the ~/.mpv folder of older versions,
-- without the resume positions of watched files.
sb_profile({
    name = "mpv",
    description = "mpv settings, key bindings and user scripts",
    icon = "mpv.svg",
    folders = {"%APPDATA%/mpv", "%USERPROFILE%/.mpv"},
    markers = {"mpv.conf", "input.conf"},
    flatpak = {"io.mpv.Mpv"},
    excludes = {"watch_later"},
})
