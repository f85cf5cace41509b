-- htop process viewer: its settings file, or ~/.htoprc where older versions kept it.
sb_profile({
    name = "htop",
    description = "htop columns, colours and meters",
    icon = "htop.svg",
    files = {"%APPDATA%/htop/htoprc", "%USERPROFILE%/.htoprc"},
})
