#!/usr/bin/env bash
# Installs the Debian packages Stowbox needs to build, test and run, when any is missing.
set -euo pipefail

packages=(
    g++ make cmake ninja-build ccache pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libsqlite3-dev lzma-dev liblua5.1-0-dev
    libboost-dev libboost-regex-dev libboost-system-dev
    qt6-base-dev libgl-dev libcurl4-openssl-dev libsodium-dev
    7zip sqlite3 xdg-utils shared-mime-info util-linux procps
    libqt6svg6
    dbus-daemon
    clang
    libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: run 'sudo apt-get update && sudo apt-get install ${missing[*]}' or run make as root" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
