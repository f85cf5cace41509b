-- VLC media player, native or Flatpak.
sb_profile({
    name = "VLC media player",
    description = "VLC preferences, interface layout and playlists",
    icon = "vlc.svg",
    folders = {"%APPDATA%/vlc"},
    markers = {"vlcrc", "vlc-qt-interface.conf"},
    flatpak = {"org.videolan.VLC"},
})
