-- tmux: the configuration file in either place tmux reads it from.
local files = {"%USERPROFILE%/.tmux.conf", "%APPDATA%/tmux/tmux.conf"}
local id = sb_declare("tmux", "tmux terminal multiplexer configuration", "tmux.svg", files)
if id == nil then return end
sb_add_existing(id, files)
