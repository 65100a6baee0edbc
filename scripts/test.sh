#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for a
# bounded time (FUZZ_SECONDS, default 60 per target).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/setup.sh"

echo "== build and test"
"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

echo "== build and test under ASan/UBSan"
"$root/scripts/build.sh" "$root/build-asan" -DQP_SANITIZE=ON -DQP_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$root/tests/lsan.supp \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"

echo "== fuzz targets"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$root/build-fuzz" -DQP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$root/scripts/fuzz.sh" "$root/build-fuzz" "${FUZZ_SECONDS:-60}"
echo "== all tests passed"
