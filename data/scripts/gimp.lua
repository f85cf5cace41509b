-- GIMP: settings, brushes, palettes and scripts of each installed version.
local versions = {"3.0", "2.10", "2.8"}
local id = nil
for i = 1, #versions do
    local folder = "%APPDATA%/GIMP/" .. versions[i]
    if sb_any_exists({folder .. "/gimprc", folder .. "/sessionrc", folder .. "/menurc"}) then
        if id == nil then
            id = profile_add("GIMP", "GIMP settings, brushes, palettes, gradients and scripts", "gimp.svg")
        end
        path_add(id, folder)
    end
end
