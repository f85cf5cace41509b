#!/usr/bin/env bash
# Takes the main window's screenshot for the AppStream metadata (data/screenshots/main-window.png, which the
# metadata names at its address in the repository): the built stowbox with the shipped profiles, in a home of its own,
# on a virtual display with a window manager, so the picture shows the window as a desktop draws it.
#
#   scripts/screenshot.sh [BUILD_FOLDER] [OUTPUT_PNG]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-data/screenshots/main-window.png}
for tool in Xvfb openbox xwd convert xdotool; do
    command -v "$tool" >/dev/null || {
        echo "screenshot: '$tool' is missing (apt-get install xvfb openbox x11-apps imagemagick xdotool)" >&2
        exit 1
    }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)

# Shipped profiles only (a few with something to count in the home), no update check and no association.
export HOME=$work/home XDG_CONFIG_HOME= XDG_DATA_HOME= STOWBOX_REGISTRY=$work/registry
unset STOWBOX_DATA_DIR WINEPREFIX
mkdir -p "$HOME/.config/git" "$HOME/.ssh" "$STOWBOX_REGISTRY"
printf '[user]\n\tname = A. User\n' >"$HOME/.gitconfig"
printf 'set number\n' >"$HOME/.vimrc"
printf 'Host *\n' >"$HOME/.ssh/config"
"$build/bin/stowbox-cli" reg set 'HKCU\Software\Stowbox\Stowbox\Settings' CheckUpdates REG_DWORD 0 >/dev/null
"$build/bin/stowbox-cli" reg set 'HKCU\Software\Stowbox\Stowbox\Settings' Associate REG_DWORD 0 >/dev/null
"$build/bin/stowbox" &
pids+=($!)

window=""
for _ in $(seq 100); do
    window=$(xdotool search --sync --onlyvisible --name '^Stowbox' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || {
    echo "screenshot: the main window did not appear" >&2
    exit 1
}
sleep 5 # the background count fills in the cards
mkdir -p "$(dirname "$out")"
xwd -silent -id "$window" -frame | convert xwd:- "$out"
echo "screenshot: $out"
