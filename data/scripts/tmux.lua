-- tmux: the configuration file in either place tmux reads it from, and the files it sources (themes, key
-- tables, the plugin list of a split configuration). The plugin manager's list of plugins is the @plugin lines
-- of these files; the plugins themselves (~/.tmux/plugins) are left out, as the plugin manager installs them
-- again from that list.
local files = {"%USERPROFILE%/.tmux.conf", "%APPDATA%/tmux/tmux.conf"}
local id = sb_declare("tmux", "tmux terminal multiplexer configuration and plugin list", "tmux.svg", files)
if id == nil then return end
sb_add_existing(id, files)
for i = 1, #files do
    local lines = file_read_lines(files[i])
    if lines ~= nil then
        for j = 1, #lines do
            local m = re_match(lines[j],
                "\\s*(?:source-file|source)(?:\\s+-[qnvF]+)*\\s+[\"']?([^\"'\\s*?\\[]+)[\"']?\\s*(?:#.*)?")
            if m ~= nil then
                local path = sb_shell_path(m[1])
                if path ~= nil then
                    sb_add_existing(id, {path})
                end
            end
        end
    end
end
