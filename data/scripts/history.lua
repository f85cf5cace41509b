-- Shell, interpreter and file manager histories: every command typed, which can hold passwords and tokens,
-- and Vim's record of recent files, registers and searches. Off until the user enables it.
local files = {
    "%USERPROFILE%/.bash_history", "%LOCALAPPDATA%/fish/fish_history", "%USERPROFILE%/.python_history",
    "%USERPROFILE%/.node_repl_history", "%USERPROFILE%/.psql_history", "%USERPROFILE%/.mysql_history",
    "%USERPROFILE%/.sqlite_history", "%USERPROFILE%/.lesshst", "%USERPROFILE%/.viminfo",
    "%APPDATA%/nushell/history.txt", "%APPDATA%/nushell/history.sqlite3", "%LOCALAPPDATA%/ranger/history",
    "%IPYTHONDIR%/profile_default/history.sqlite", "%USERPROFILE%/.ipython/profile_default/history.sqlite",
    "%LOCALAPPDATA%/atuin/history.db", "%LOCALAPPDATA%/lf/history",
}
-- Zsh keeps its history beside its start-up files, in the home folder or in ZDOTDIR.
local zsh = sb_zsh_folders()
for i = 1, #zsh do
    files[#files + 1] = zsh[i] .. "/.zsh_history"
    files[#files + 1] = zsh[i] .. "/.histfile"
end
files = sb_existing(sb_with_shell_variables(files))
if #files == 0 then return end
local id = sb_declare_off("Shell history",
    "Command histories of the shells and interpreters, and Vim's viminfo (off until enabled)",
    "utilities-terminal.svg", files)
sb_add_existing(id, files)
