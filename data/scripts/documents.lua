-- The user's documents folder, wherever the desktop has put it.
local documents = path_get_mydocuments()
if documents == nil then return end
local id = profile_add("Documents", "The documents folder: " .. documents, "folder-documents.svg")
path_add(id, documents)
