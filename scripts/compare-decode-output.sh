#!/usr/bin/env bash
# Compares what two builds make of the recorded meter answers and the frames
# derived from them (bench/presentation/DecodeDump.cpp): decoded fields,
# answer lines, record rows, export lines and mbus-decode's output. Prints the
# first differences and exits 1 when the two builds disagree.
#   scripts/compare-decode-output.sh OLD_BUILD_DIR NEW_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR" >&2
  exit 2
fi
corpus=$root/tests/data/corpus/real-meters
seeds=$root/fuzz/seeds/fuzz_decode_interpret
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for side in old new; do
  dir=$1
  [ $side = new ] && dir=$2
  "$dir/bench/presentation/decode_dump" "$corpus" "$seeds" >"$out/$side.txt"
done
if grep -q "DIFFERS$" "$out/new.txt"; then
  grep -m5 -B3 "DIFFERS$" "$out/new.txt"
  echo "a kept or fresh telegram reads differently from the reused one" >&2
  exit 1
fi
lines=$(wc -l <"$out/new.txt")
if cmp -s "$out/old.txt" "$out/new.txt"; then
  echo "identical: $lines lines, $(wc -c <"$out/new.txt") bytes ($(sha256sum <"$out/new.txt" | cut -c1-16))"
  exit 0
fi
diff "$out/old.txt" "$out/new.txt" | head -40
echo "the two builds differ" >&2
exit 1
