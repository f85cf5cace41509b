-- Starship: the shell prompt's configuration.
local files = {"%APPDATA%/starship.toml", "%APPDATA%/starship/starship.toml"}
local id = sb_declare("Starship", "Starship shell prompt configuration", "starship.svg", files)
if id == nil then return end
sb_add_existing(id, files)
