-- GIMP: settings, brushes, palettes and scripts of each installed version (GIMP 2.8 keeps them in ~/.gimp-2.8).
local folders = {"%APPDATA%/GIMP/3.0", "%APPDATA%/GIMP/2.10", "%USERPROFILE%/.gimp-2.8"}
local id = nil
for i = 1, #folders do
    local folder = folders[i]
    if sb_any_exists({folder .. "/gimprc", folder .. "/sessionrc", folder .. "/menurc"}) then
        if id == nil then
            id = profile_add("GIMP", "GIMP settings, brushes, palettes, gradients and scripts", "gimp.svg")
        end
        path_add(id, folder)
    end
end
