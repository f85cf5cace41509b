-- Bash: start-up files, aliases, readline settings.
local files = {
    "%USERPROFILE%/.bashrc", "%USERPROFILE%/.bash_profile", "%USERPROFILE%/.bash_login",
    "%USERPROFILE%/.bash_logout", "%USERPROFILE%/.bash_aliases", "%USERPROFILE%/.profile",
    "%USERPROFILE%/.inputrc", "%USERPROFILE%/.bash_history",
}
local id = sb_declare("Bash", "Bash shell start-up files, aliases, readline settings and history", "bash.svg", files)
if id == nil then return end
sb_add_existing(id, files)
