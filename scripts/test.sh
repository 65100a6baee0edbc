#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests, window tests (offscreen)
# and process tests against the virtual bus.
#
#   bash scripts/test.sh          the quick run a newcomer starts with
#   bash scripts/test.sh --full   that, then the same tests built with
#                                 AddressSanitizer and UndefinedBehaviorSanitizer,
#                                 and the fuzz targets for a bounded time
#                                 (FUZZ_SECONDS, default 60 per target); CI runs this
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
full=0
case ${1:-} in
  "") ;;
  --full) full=1 ;;
  *) echo "usage: $0 [--full]" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh"

echo "== build and test"
# The benchmarks are built by the full run only: the quick run waits for
# nothing it does not test.
bench=OFF
[ $full = 0 ] || bench=ON
"$root/scripts/build.sh" "$root/build" -DQP_BUILD_BENCH=$bench
# Most tests wait on the line's real time (answer windows, dead times), so
# twice as many run at once as there are cores.
ctest --test-dir "$root/build" --output-on-failure -j"$((jobs * 2))"
[ $full = 1 ] || exit 0

echo "== build and test under ASan/UBSan"
"$root/scripts/build.sh" "$root/build-asan" -DQP_SANITIZE=ON -DQP_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$root/tests/lsan.supp \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"

echo "== fuzz targets"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$root/build-fuzz" -DQP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$root/scripts/fuzz.sh" "$root/build-fuzz" "${FUZZ_SECONDS:-60}"
echo "== all tests passed"
