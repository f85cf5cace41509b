#!/usr/bin/env bash
# The main job: a backup of every enabled profile (and the custom items) into a new time-stamped archive.
set -euo pipefail
build=${1:-build}
"$build/src/cli/stowbox-cli" --help
