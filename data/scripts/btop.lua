-- btop resource monitor: its settings and the user's themes; its log is left out.
sb_profile({
    name = "btop",
    description = "btop settings and themes",
    icon = "btop.svg",
    folders = {"%APPDATA%/btop"},
    markers = {"btop.conf"},
    items = {"btop.conf", "themes"},
})
