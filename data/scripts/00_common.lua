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

-- The first folder of the list that holds the marker file, or nil.
function sb_first_with(folders, marker)
    for i = 1, #folders do
        if sb_exists(folders[i] .. "/" .. marker) then
            return folders[i]
        end
    end
    return nil
end
