-- OpenSSH client: configuration, known hosts and authorised public keys. Private keys are never backed up:
-- only files that cannot hold a secret key are named, one by one.
local ssh = "%USERPROFILE%/.ssh"
local files = {ssh .. "/config", ssh .. "/known_hosts", ssh .. "/authorized_keys"}
local id = sb_declare("SSH client", "OpenSSH client configuration, known hosts and public keys (no private keys)",
    "ssh.svg", files)
if id == nil then return end
sb_add_existing(id, files)
local public = {"id_ed25519.pub", "id_ecdsa.pub", "id_rsa.pub", "id_ed25519_sk.pub", "id_ecdsa_sk.pub"}
for i = 1, #public do
    sb_add_existing(id, {ssh .. "/" .. public[i]})
end
-- Files that the configuration includes from a config.d folder, named as ~/.ssh/config.d/... or, relative to
-- ~/.ssh, as config.d/... (names with wildcards are left out).
local config = file_read_lines(ssh .. "/config")
if config ~= nil then
    for i = 1, #config do
        local m = re_match(config[i], "\\s*(?i:include)\\s+(?:~/\\.ssh/)?(config\\.d/[^\\s*?]+)\\s*")
        if m ~= nil then
            sb_add_existing(id, {ssh .. "/" .. m[1]})
        end
    end
end
