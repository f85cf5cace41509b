-- Inkscape: preferences, keyboard shortcuts, palettes and templates.
local folder = "%APPDATA%/inkscape"
local id = sb_declare("Inkscape", "Inkscape preferences, shortcuts, palettes and templates", "inkscape.svg",
    {folder .. "/preferences.xml"})
if id == nil then return end
path_add(id, folder)
