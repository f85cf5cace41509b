-- pip: the user's settings file (index, trusted hosts, options), where $PIP_CONFIG_FILE names it, in
-- ~/.config/pip or in ~/.pip where older versions kept it. The download cache is left out.
sb_profile({
    name = "pip",
    description = "pip settings: package index and options",
    icon = "pip.svg",
    files = {"%PIP_CONFIG_FILE%", "%APPDATA%/pip/pip.conf", "%USERPROFILE%/.pip/pip.conf"},
})
