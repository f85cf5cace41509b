#!/usr/bin/env bash
# The main job. On a desktop (a display is available) the main window opens. Otherwise: a backup of every
# enabled profile (and the custom items) into a new time-stamped archive in ~/stowbox-backups, then the
# archive's path.
set -uo pipefail
# Under sudo (or doas) the backup would be of root's home, not the caller's, and the build would leave files the
# caller cannot remove: refuse before anything is built or written. A root login of its own backs up /root.
invoker=${SUDO_USER:-${DOAS_USER:-}}
if [ "$(id -u)" -eq 0 ] && [ -n "$invoker" ] && [ "$invoker" != root ]; then
    echo "make run backs up the home folder of the user who runs it; under sudo that is root's, not $invoker's." >&2
    echo "Run it as $invoker, without sudo: make run" >&2
    echo "(To install the packages it needs first: sudo bash scripts/setup.sh)" >&2
    exit 2
fi
[ "${1:-}" = "--check-user" ] && exit 0
build=${1:-build}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/bin/stowbox" ]; then
    exec "$build/bin/stowbox"
fi
folder="$HOME/stowbox-backups"
mkdir -p "$folder" || exit 2
stamp=$(date +%Y-%m-%d_%H-%M-%S)
archive="$folder/$stamp.bk"
# A new archive replaces any file at its path: a second run within the same second gets a name of its own.
n=2
while [ -e "$archive" ]; do
    archive="$folder/$stamp-$n.bk"
    n=$((n + 1))
done
"$build/bin/stowbox-cli" backup "$archive"
status=$?
if [ "$status" -eq 2 ]; then
    echo "No archive was written." >&2
else
    echo "Archive: $archive"
fi
exit "$status"
