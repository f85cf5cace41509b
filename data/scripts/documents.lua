-- The user's documents folder, wherever the desktop has put it. It is user data rather than settings and can
-- be many gigabytes, so it stays off until the user enables it.
local documents = path_get_mydocuments()
if documents == nil then return end
local id = profile_add("Documents", "The documents folder: " .. documents .. " (off until enabled)",
    "folder-documents.svg")
profile_off_by_default(id)
path_add(id, documents)
