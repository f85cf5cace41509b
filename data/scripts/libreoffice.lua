-- LibreOffice: the user profile (settings, autocorrect lists, templates, custom dictionaries).
local user = "%APPDATA%/libreoffice/4/user"
local id = sb_declare("LibreOffice", "LibreOffice settings, autocorrect, templates and dictionaries",
    "libreoffice-startcenter.svg", {user .. "/registrymodifications.xcu"})
if id == nil then return end
path_add(id, user)
