-- GnuPG: the settings of gpg, its agent, the smartcard daemon and the key server client, in $GNUPGHOME or
-- ~/.gnupg. Keys are never backed up (private-keys-v1.d, the key rings, the trust database, revocation
-- certificates): only the settings files are named, one by one.
local names = {"gpg.conf", "gpg-agent.conf", "scdaemon.conf", "dirmngr.conf", "common.conf"}
sb_profile({
    name = "GnuPG",
    description = "GnuPG settings: gpg, agent, smartcard daemon and key server options (no keys)",
    icon = "gnupg.svg",
    folders = {"%GNUPGHOME%", "%USERPROFILE%/.gnupg"},
    markers = names,
    items = names,
})
