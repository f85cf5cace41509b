-- Terminator terminal.
local id = sb_declare("Terminator", "Terminator terminal layouts and profiles", "terminator.svg",
    {"%APPDATA%/terminator/config"})
if id == nil then return end
path_add(id, "%APPDATA%/terminator/config")
