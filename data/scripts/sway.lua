-- Sway compositor: its configuration folder (config and the files it includes).
sb_profile({
    name = "Sway",
    description = "Sway compositor configuration: outputs, inputs, key bindings",
    icon = "sway.svg",
    folders = {"%APPDATA%/sway", "%USERPROFILE%/.sway"},
    markers = {"config"},
})
