#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each.
# Usage: fuzz.sh <build-fuzz dir> [seconds per target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
secs=${2:-60}
shopt -s nullglob
status=0
for f in "$dir"/fuzz/*/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds="$root/fuzz/seeds/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${secs}s"
  if ! (cd "$work" && "$f" -max_total_time="$secs" -print_final_stats=0 -timeout=10 "$work" >"$work/log" 2>&1); then
    tail -n 60 "$work/log"
    echo "fuzz: $name FAILED (artifacts in $work)"
    status=1
  else
    tail -n 1 "$work/log"
    rm -rf "$work"
  fi
done
exit $status
