-- npm: the user's .npmrc (registries, prefix, and often the registry tokens), where $NPM_CONFIG_USERCONFIG
-- names it or in the home folder. It may hold tokens, so the profile stays off until the user enables it.
-- The package cache is left out.
sb_profile({
    name = "npm",
    description = "npm user settings: registries, prefix and registry tokens (off until enabled)",
    icon = "npm.svg",
    files = {"%NPM_CONFIG_USERCONFIG%", "%USERPROFILE%/.npmrc"},
    off = true,
})
