-- Bash: start-up files, aliases, readline settings. The history is in the "Shell history" profile.
local files = {
    "%USERPROFILE%/.bashrc", "%USERPROFILE%/.bash_profile", "%USERPROFILE%/.bash_login",
    "%USERPROFILE%/.bash_logout", "%USERPROFILE%/.bash_aliases", "%USERPROFILE%/.profile",
    "%USERPROFILE%/.inputrc", "%USERPROFILE%/.aliases",
}
local id = sb_declare("Bash", "Bash shell start-up files, aliases and readline settings", "bash.svg", files)
if id == nil then return end
sb_add_existing(id, files)
