-- KDE Plasma: the desktop's settings files (themes, panels, shortcuts, window manager, Dolphin).
local config = "%APPDATA%"
local names = {
    "kdeglobals", "kwinrc", "kglobalshortcutsrc", "khotkeysrc", "plasmarc", "plasmashellrc",
    "plasma-org.kde.plasma.desktop-appletsrc", "kscreenlockerrc", "ksmserverrc", "kcminputrc", "kxkbrc",
    "kwinrulesrc", "dolphinrc", "kactivitymanagerdrc", "powermanagementprofilesrc", "breezerc",
}
local files = {}
for i = 1, #names do
    files[i] = config .. "/" .. names[i]
end
local id = sb_declare("KDE Plasma", "KDE Plasma desktop settings: theme, panels, shortcuts, window rules",
    "kde.svg", files)
if id == nil then return end
sb_add_existing(id, files)
