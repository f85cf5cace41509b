-- Shell and editor histories: every command typed, which can hold passwords and tokens, and Vim's record of
-- recent files, registers and searches. Off until the user enables it.
local files = {
    "%USERPROFILE%/.bash_history", "%USERPROFILE%/.zsh_history", "%USERPROFILE%/.histfile",
    "%LOCALAPPDATA%/fish/fish_history", "%USERPROFILE%/.python_history", "%USERPROFILE%/.node_repl_history",
    "%USERPROFILE%/.psql_history", "%USERPROFILE%/.mysql_history", "%USERPROFILE%/.sqlite_history",
    "%USERPROFILE%/.lesshst", "%USERPROFILE%/.viminfo",
}
local id = sb_declare_off("Shell history",
    "Command histories of the shells and interpreters, and Vim's viminfo (off until enabled)",
    "utilities-terminal.svg", files)
if id == nil then return end
sb_add_existing(id, files)
