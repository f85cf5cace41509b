#!/usr/bin/env bash
# The main job. On a desktop (a display is available) the main window opens. Otherwise: a backup of every
# enabled profile (and the custom items) into a new time-stamped archive in ~/stowbox-backups, then the
# archive's path.
set -uo pipefail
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
