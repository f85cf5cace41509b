-- Tilix terminal: the colour schemes and bookmarks in its configuration folder, native or Flatpak. Its
-- preferences and terminal profiles live in the desktop's settings database (the GNOME profile).
sb_profile({
    name = "Tilix",
    description = "Tilix colour schemes and bookmarks",
    icon = "tilix.svg",
    folders = {"%APPDATA%/tilix"},
    markers = {"schemes", "bookmarks.json"},
    flatpak = {"com.gexperts.Tilix"},
})
