-- Helpers shared by the profile scripts. Scripts run in name order and share their globals, so every script
-- after this one can use them. Only the core language and the Stowbox functions exist here: walk tables with
-- numeric for loops and the length operator.

-- True when the file exists and can be read. Folders cannot be tested this way: test a file inside them.
function sb_exists(path)
    return file_read_lines(path) ~= nil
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

-- Reads the profiles.ini of a Mozilla application in base and adds the ini files and every profile folder
-- listed there (relative to base unless IsRelative=0). Returns the number of profile folders added.
function sb_add_mozilla_profiles(id, base)
    local lines = file_read_lines(base .. "/profiles.ini")
    if lines == nil then
        return 0
    end
    path_add(id, base .. "/profiles.ini")
    sb_add_existing(id, {base .. "/installs.ini"})
    local count = 0
    local path = nil
    local relative = true
    local function flush()
        if path ~= nil and path ~= "" then
            if relative then
                path_add(id, base .. "/" .. path)
            else
                path_add(id, path)
            end
            count = count + 1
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
    return count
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
