#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time on a copy of its seed corpus; fails when any
# target reports a finding (a crash, a sanitizer report, a timeout or running out of memory). Findings are kept
# in <build>/findings.
#   scripts/fuzz.sh BUILD_DIR SECONDS_PER_TARGET
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
mkdir -p "$build/findings"
failed=()
for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    program="$build/fuzz/fuzz_$name"
    work=$(mktemp -d)
    echo "== fuzz_$name for ${seconds}s"
    # New inputs go to the scratch folder; the committed seeds stay as they are.
    if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name-" "$work" "$corpus" 2>"$build/findings/$name.log"; then
        failed+=("$name")
        tail -n 40 "$build/findings/$name.log"
    else
        grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/findings/$name.log" || true
    fi
    rm -rf "$work"
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzz: findings in ${failed[*]} (inputs and logs in $build/findings)" >&2
    exit 1
fi
echo "fuzz: no findings"
