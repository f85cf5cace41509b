-- Docker: the engine settings of Docker Desktop (~/.docker/daemon.json) and of a rootless engine
-- (~/.config/docker/daemon.json). The client's config.json holds the registry logins: it is a profile of its
-- own that stays off until the user enables it.
sb_profile({
    name = "Docker",
    description = "Docker engine settings (daemon.json)",
    icon = "docker.svg",
    files = {"%USERPROFILE%/.docker/daemon.json", "%APPDATA%/docker/daemon.json"},
})
sb_profile({
    name = "Docker (registry logins)",
    description = "Docker client settings with the registry logins (off until enabled)",
    icon = "docker.svg",
    files = {"%DOCKER_CONFIG%/config.json", "%USERPROFILE%/.docker/config.json"},
    off = true,
})
