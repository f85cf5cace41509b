-- Git: the user's global configuration, ignore rules and attributes.
local files = {
    "%USERPROFILE%/.gitconfig", "%USERPROFILE%/.gitignore_global", "%USERPROFILE%/.gitmessage",
    "%APPDATA%/git/config", "%APPDATA%/git/ignore", "%APPDATA%/git/attributes",
}
local id = sb_declare("Git", "Git global configuration, ignore rules and attributes", "git.svg", files)
if id == nil then return end
sb_add_existing(id, files)
