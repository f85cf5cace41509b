-- htop process viewer.
local id = sb_declare("htop", "htop columns, colours and meters", "htop.svg", {"%APPDATA%/htop/htoprc"})
if id == nil then return end
path_add(id, "%APPDATA%/htop/htoprc")
