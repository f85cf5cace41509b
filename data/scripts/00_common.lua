-- Helpers shared by the profile scripts. Scripts run in name order and share their globals, so every script
-- after this one can use them. Only the core language and the Stowbox functions exist here: walk tables with
-- numeric for loops and the length operator.

-- True when the file or folder exists (tested without reading it).
function sb_exists(path)
    return path_exists(path) == true
end

-- True when any file of the list exists.
function sb_any_exists(paths)
    for i = 1, #paths do
        if sb_exists(paths[i]) then
            return true
        end
    end
    return false
end

-- Declares a profile when one of the marker files exists; returns its id, or nil.
function sb_declare(name, description, icon, markers)
    if sb_any_exists(markers) then
        return profile_add(name, description, icon)
    end
    return nil
end

-- Adds every file of the list that exists; returns how many were added.
function sb_add_existing(id, paths)
    local added = 0
    for i = 1, #paths do
        if sb_exists(paths[i]) then
            path_add(id, paths[i])
            added = added + 1
        end
    end
    return added
end

-- Adds, for every folder of the first list, the files and folders of the second list (names inside it) that
-- exist.
function sb_add_items(id, folders, names)
    for i = 1, #folders do
        for j = 1, #names do
            sb_add_existing(id, {folders[i] .. "/" .. names[j]})
        end
    end
end

-- Adds a whole folder when one of the marker files inside it exists.
function sb_add_folder_if(id, folder, markers)
    for i = 1, #markers do
        if sb_exists(folder .. "/" .. markers[i]) then
            path_add(id, folder)
            return true
        end
    end
    return false
end

-- The profile folders that the profiles.ini of a Mozilla application in base lists (relative to base unless
-- IsRelative=0), in file order; an empty table when there is no profiles.ini.
function sb_mozilla_profile_folders(base)
    local folders = {}
    local lines = file_read_lines(base .. "/profiles.ini")
    if lines == nil then
        return folders
    end
    local path = nil
    local relative = true
    local function flush()
        if path ~= nil and path ~= "" then
            if relative then
                folders[#folders + 1] = base .. "/" .. path
            else
                folders[#folders + 1] = path
            end
        end
        path = nil
        relative = true
    end
    for i = 1, #lines do
        local line = lines[i]
        if re_match(line, "\\s*\\[.*\\]\\s*") ~= nil then
            flush()
        else
            local m = re_match(line, "\\s*Path\\s*=\\s*(.*?)\\s*")
            if m ~= nil then
                path = m[1]
            end
            m = re_match(line, "\\s*IsRelative\\s*=\\s*(\\d+)\\s*")
            if m ~= nil then
                relative = m[1] ~= "0"
            end
        end
    end
    flush()
    return folders
end

-- Adds, for every profile folder of a Mozilla application in base, the files and folders of the list (names
-- relative to the profile folder) that exist. Returns the number of profile folders.
function sb_add_mozilla_items(id, base, names)
    local folders = sb_mozilla_profile_folders(base)
    for i = 1, #folders do
        for j = 1, #names do
            sb_add_existing(id, {folders[i] .. "/" .. names[j]})
        end
    end
    return #folders
end

-- Adds, for every profile folder of a Mozilla application in base, the files and folders of the list that
-- exist to a profile that stays off until the user enables it; the profile (name, description, icon) is
-- declared when the first of them is found. Returns its id: the id given, or a new one, or nil.
function sb_add_mozilla_off(id, base, names, name, description, icon)
    local folders = sb_mozilla_profile_folders(base)
    for i = 1, #folders do
        for j = 1, #names do
            local path = folders[i] .. "/" .. names[j]
            if sb_exists(path) then
                if id == nil then
                    id = profile_add(name, description, icon)
                    profile_off_by_default(id)
                end
                path_add(id, path)
            end
        end
    end
    return id
end

-- Declares a profile that stays off until the user enables it (saved passwords, cookies, histories, bulky
-- data) when one of the marker files exists; returns its id, or nil.
function sb_declare_off(name, description, icon, markers)
    local id = sb_declare(name, description, icon, markers)
    if id ~= nil then
        profile_off_by_default(id)
    end
    return id
end

-- Leaves what matches each shell pattern of the list (relative to folder) out of the profile.
function sb_exclude(id, folder, patterns)
    for i = 1, #patterns do
        path_exclude(id, folder, patterns[i])
    end
end

-- The first folder of the list that holds the marker file, or nil.
function sb_first_with(folders, marker)
    for i = 1, #folders do
        if sb_exists(folders[i] .. "/" .. marker) then
            return folders[i]
        end
    end
    return nil
end

-- True when the two paths name the same place once environment references are expanded.
function sb_same_place(a, b)
    return path_is_belong(a, b) == true and path_is_belong(b, a) == true
end

-- The paths of the list without those that name the same place as an earlier one (a variable such as
-- %GNUPGHOME% may point at the default folder).
function sb_unique(paths)
    local out = {}
    for i = 1, #paths do
        local seen = false
        for j = 1, #out do
            if sb_same_place(paths[i], out[j]) then
                seen = true
                break
            end
        end
        if not seen then
            out[#out + 1] = paths[i]
        end
    end
    return out
end

-- The files and folders of the list that exist, each place once.
function sb_existing(paths)
    local out = {}
    for i = 1, #paths do
        if sb_exists(paths[i]) then
            out[#out + 1] = paths[i]
        end
    end
    return sb_unique(out)
end

-- Where a program installed as a Flatpak keeps what its native install keeps at path: the app's config and
-- data folders stand in for %APPDATA% and %LOCALAPPDATA%, and the app's own folder for the home folder (for
-- the folders it keeps there, such as ~/.mozilla). nil for a path outside these three.
function sb_flatpak_path(path, appId)
    local app = "%USERPROFILE%/.var/app/" .. appId
    local m = re_match(path, "%APPDATA%(/.*)?")
    if m ~= nil then
        return app .. "/config" .. m[1]
    end
    m = re_match(path, "%LOCALAPPDATA%(/.*)?")
    if m ~= nil then
        return app .. "/data" .. m[1]
    end
    m = re_match(path, "%USERPROFILE%(/.*)?")
    if m ~= nil then
        return app .. m[1]
    end
    return nil
end

-- The paths of the list, followed by the same paths for each Flatpak app id of the second list.
function sb_with_flatpak(paths, appIds)
    local out = {}
    for i = 1, #paths do
        out[#out + 1] = paths[i]
    end
    for j = 1, #appIds do
        for i = 1, #paths do
            local path = sb_flatpak_path(paths[i], appIds[j])
            if path ~= nil then
                out[#out + 1] = path
            end
        end
    end
    return out
end

-- A folder written in a shell or configuration file (~/x, $HOME/x, ${XDG_CONFIG_HOME:-$HOME/.config}/x,
-- $XDG_DATA_HOME/x or /x) as a path the profiles use, without a trailing separator, or nil for anything else
-- (other variables, relative names).
function sb_shell_path(text)
    local home = "(?:~|\\$HOME|\\$\\{HOME\\})"
    local m = re_match(text, home .. "(/.*?)?/*")
    if m ~= nil then
        return "%USERPROFILE%" .. m[1]
    end
    m = re_match(text, "(?:\\$XDG_CONFIG_HOME|\\$\\{XDG_CONFIG_HOME(?::-" .. home .. "/\\.config)?\\})(/.*?)?/*")
    if m ~= nil then
        return "%APPDATA%" .. m[1]
    end
    m = re_match(text, "(?:\\$XDG_DATA_HOME|\\$\\{XDG_DATA_HOME(?::-" .. home .. "/\\.local/share)?\\})(/.*?)?/*")
    if m ~= nil then
        return "%LOCALAPPDATA%" .. m[1]
    end
    m = re_match(text, "(/[^$`]*?)/*")
    if m ~= nil then
        return m[1]
    end
    return nil
end

-- The value given to a shell variable in a start-up file (export NAME=value, quoted or not), as written, for
-- each assignment found; an empty table when there is none or no file.
function sb_shell_assignments(file, name)
    local values = {}
    local lines = file_read_lines(file)
    if lines == nil then
        return values
    end
    for i = 1, #lines do
        local m = re_match(lines[i], "\\s*(?:export\\s+)?" .. name ..
            "=(?:\"([^\"]*)\"|'([^']*)'|([^\\s;#\"']*))\\s*(?:[;#].*)?")
        if m ~= nil then
            values[#values + 1] = m[1] .. m[2] .. m[3]
        end
    end
    return values
end

-- The folders that hold Zsh's start-up files: the home folder, $ZDOTDIR from the environment and the ZDOTDIR
-- that ~/.zshenv or the system-wide zshenv sets, each once.
function sb_zsh_folders()
    local folders = {"%USERPROFILE%", "%ZDOTDIR%"}
    local sources = {"%USERPROFILE%/.zshenv", "/etc/zsh/zshenv", "/etc/zshenv"}
    for s = 1, #sources do
        local values = sb_shell_assignments(sources[s], "ZDOTDIR")
        for i = 1, #values do
            local path = sb_shell_path(values[i])
            if path ~= nil then
                folders[#folders + 1] = path
            end
        end
    end
    return sb_unique(folders)
end

-- The folders or files that the user's shell start-up files give to each variable, by name, as paths the
-- profiles use (see sb_shell_path). A program started from the desktop does not always see what the shell
-- sets, so these count beside the environment. Read once for all scripts of a reload: the table is kept in
-- the global sb_shell_variables_read, which lives as long as the reload's interpreter.
function sb_shell_variables()
    if sb_shell_variables_read ~= nil then
        return sb_shell_variables_read
    end
    local files = {"%USERPROFILE%/.profile", "%USERPROFILE%/.bash_profile", "%USERPROFILE%/.bashrc"}
    local zsh = sb_zsh_folders()
    for i = 1, #zsh do
        files[#files + 1] = zsh[i] .. "/.zshenv"
        files[#files + 1] = zsh[i] .. "/.zprofile"
        files[#files + 1] = zsh[i] .. "/.zshrc"
    end
    files[#files + 1] = "%APPDATA%/fish/config.fish"
    local value = "(?:\"([^\"]*)\"|'([^']*)'|([^\\s;#\"']+))\\s*(?:[;#].*)?"
    local shell = "\\s*(?:export\\s+)?([A-Za-z_][A-Za-z0-9_]*)=" .. value
    local fish = "\\s*set\\s+(?:-[A-Za-z]+\\s+)+([A-Za-z_][A-Za-z0-9_]*)\\s+" .. value
    local variables = {}
    for f = 1, #files do
        local lines = file_read_lines(files[f])
        if lines ~= nil then
            for i = 1, #lines do
                local m = re_match(lines[i], shell)
                if m == nil then
                    m = re_match(lines[i], fish)
                end
                if m ~= nil then
                    if variables[m[1]] == nil then
                        variables[m[1]] = {}
                    end
                    -- A list of places (KUBECONFIG=a:b) counts as each of them.
                    local list = variables[m[1]]
                    local rest = m[2] .. m[3] .. m[4]
                    while rest ~= nil do
                        local piece = re_match(rest, "((?:\\$\\{[^}]*\\}|\\$(?!\\{)|[^:$])*):(.*)")
                        local path = nil
                        if piece == nil then
                            path = sb_shell_path(rest)
                            rest = nil
                        else
                            path = sb_shell_path(piece[1])
                            rest = piece[2]
                        end
                        if path ~= nil then
                            list[#list + 1] = path
                        end
                    end
                end
            end
        end
    end
    sb_shell_variables_read = variables
    return variables
end

-- The paths of the list, where each one that starts with a variable of the program's own (%GNUPGHOME%/...,
-- not the standard folders) is followed by the same path under each value the shell start-up files give
-- that variable.
function sb_with_shell_variables(paths)
    local out = {}
    for i = 1, #paths do
        out[#out + 1] = paths[i]
        local m = re_match(paths[i], "%([A-Za-z_][A-Za-z0-9_]*)%(/.*)?")
        if m ~= nil and m[1] ~= "APPDATA" and m[1] ~= "LOCALAPPDATA" and m[1] ~= "USERPROFILE" then
            local values = sb_shell_variables()[m[1]]
            if values ~= nil then
                for j = 1, #values do
                    out[#out + 1] = values[j] .. m[2]
                end
            end
        end
    end
    return out
end

-- Declares a profile from a table that describes where a program keeps its settings:
--   name, description, icon  the profile's texts
--   folders   folders the program keeps its settings in; each one is looked at
--   markers   names inside such a folder whose presence shows that the program is configured there
--   items     names inside such a folder to back up; without it the whole folder is backed up
--   files     single files that show the program is configured, backed up when they exist
--   flatpak   Flatpak app ids whose folders are looked at too (see sb_flatpak_path)
--   off       true for a profile that stays off until the user enables it
--   excludes  shell patterns, relative to each folder taken whole, of what is left out of it (caches,
--             backups, temporary files; see path_exclude)
-- A folder or file that starts with one of the program's own variables (%GNUPGHOME%) is also looked for where
-- the shell start-up files point that variable. Returns the profile's id, or nil when none of the program's
-- files exists.
function sb_profile(def)
    local appIds = def.flatpak or {}
    local folders = sb_with_flatpak(sb_with_shell_variables(def.folders or {}), appIds)
    local markers = def.markers or {}
    local found = {}
    for i = 1, #folders do
        for j = 1, #markers do
            if sb_exists(folders[i] .. "/" .. markers[j]) then
                found[#found + 1] = folders[i]
                break
            end
        end
    end
    found = sb_unique(found)
    local files = sb_existing(sb_with_flatpak(sb_with_shell_variables(def.files or {}), appIds))
    if #found == 0 and #files == 0 then
        return nil
    end
    local id = profile_add(def.name, def.description, def.icon)
    if def.off then
        profile_off_by_default(id)
    end
    for i = 1, #found do
        if def.items == nil then
            path_add(id, found[i])
            sb_exclude(id, found[i], def.excludes or {})
        end
    end
    if def.items ~= nil then
        sb_add_items(id, found, def.items)
    end
    for i = 1, #files do
        path_add(id, files[i])
    end
    return id
end
