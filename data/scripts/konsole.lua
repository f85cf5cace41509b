-- Konsole: its settings file and the profiles and colour schemes in the data folder.
local id = sb_declare("Konsole", "Konsole terminal settings, profiles and colour schemes", "utilities-terminal.svg",
    {"%APPDATA%/konsolerc"})
if id == nil then return end
path_add(id, "%APPDATA%/konsolerc")
path_add(id, "%LOCALAPPDATA%/konsole")
