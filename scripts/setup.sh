#!/usr/bin/env bash
# Installs the Debian packages Stowbox needs, when any is missing: by default only what the build of `make run`
# uses (the programs without tests or benchmarks); `setup.sh test`, `setup.sh bench`, `setup.sh fuzz` and
# `setup.sh package` add what those need.
set -euo pipefail

# Building and running the programs.
packages=(
    g++ make cmake ninja-build ccache pkg-config
    libsqlite3-dev lzma-dev liblua5.1-0-dev
    libboost-dev libboost-regex-dev libboost-system-dev
    qt6-base-dev libgl-dev libcurl4-openssl-dev libsodium-dev
    xdg-utils shared-mime-info
    libqt6svg6
    libcli11-dev nlohmann-json3-dev
    libsystemd-dev
)
# The tests: GoogleTest and the real tools they check against (Wine: a real prefix for the registry's tests;
# wine64 brings the loader and the wineserver that /usr/bin/wine and /usr/bin/wineserver start; Xvfb and
# xdotool let a real Wine program open its window and be looked at; rclone is what the off-site copies
# start, tested against a local remote and a WebDAV server it serves itself).
test_packages=(
    libgtest-dev libgmock-dev
    7zip sqlite3 util-linux procps
    dbus-daemon
    bash-completion
    wine wine64
    xvfb xdotool
    rclone
)
# The Debian package and the checks a distribution runs on it (scripts/package.sh).
package_packages=(
    dpkg-dev lintian devscripts appstream desktop-file-utils
)
bench_packages=(
    libbenchmark-dev
)
fuzz_packages=(
    clang
    libclang-rt-14-dev
    borgbackup
    xz-utils
)

for extra in "$@"; do
    case "$extra" in
    test) packages+=("${test_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    package) packages+=("${package_packages[@]}") ;;
    *)
        echo "setup: unknown part '$extra' (use test, bench, fuzz or package)" >&2
        exit 2
        ;;
    esac
done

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
