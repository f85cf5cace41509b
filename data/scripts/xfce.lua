-- Xfce: the desktop's settings (the xfconf channels of the panel, window manager, desktop, keyboard shortcuts,
-- power manager, terminal, ...), the panel's launchers and plugin settings, and Thunar's custom actions and
-- key bindings.
local id = sb_profile({
    name = "Xfce",
    description = "Xfce desktop settings: panel, window manager, desktop, shortcuts, terminal, Thunar",
    icon = "xfce.svg",
    folders = {"%APPDATA%/xfce4"},
    markers = {"xfconf/xfce-perchannel-xml/xfce4-panel.xml", "xfconf/xfce-perchannel-xml/xfwm4.xml",
        "xfconf/xfce-perchannel-xml/xfce4-desktop.xml", "xfconf/xfce-perchannel-xml/xfce4-keyboard-shortcuts.xml"},
})
if id == nil then return end
sb_add_existing(id, {"%APPDATA%/Thunar/uca.xml", "%APPDATA%/Thunar/accels.scm"})
