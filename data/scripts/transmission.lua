-- Transmission: the settings of the desktop clients and of the daemon, native or Flatpak. The torrent list
-- and its resume data (download state), the statistics and the peer cache are left out.
sb_profile({
    name = "Transmission",
    description = "Transmission settings: folders, speed limits, peers, remote access",
    icon = "transmission.svg",
    folders = {"%APPDATA%/transmission", "%APPDATA%/transmission-daemon"},
    markers = {"settings.json"},
    items = {"settings.json"},
    flatpak = {"com.transmissionbt.Transmission"},
})
