-- VLC media player.
local folder = "%APPDATA%/vlc"
local id = sb_declare("VLC media player", "VLC preferences, interface layout and playlists", "vlc.svg",
    {folder .. "/vlcrc", folder .. "/vlc-qt-interface.conf"})
if id == nil then return end
path_add(id, folder)
