#!/usr/bin/env bash
# Builds the Debian package into build/ (or the folder given as $1):
# build/quarn_<version>_<arch>.deb, installed with `apt-get install ./build/quarn_*.deb`.
# The build is configured for the prefix /usr, where the package installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$dir" -DCMAKE_INSTALL_PREFIX=/usr
cd "$dir"
cpack -G DEB
