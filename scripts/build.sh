#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1 with extra cmake arguments).
# With ccache installed (scripts/setup.sh installs it) every compile goes
# through it, so a rebuild of an unchanged tree, or of a second build folder
# of the same sources, takes seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Paths below the checkout's parent are hashed relative, so clones and
  # work trees side by side share their cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -- -j"$(nproc)"
