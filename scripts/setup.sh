#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent: prints nothing and installs nothing when all is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev
  libzip-dev unzip
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # The plot window; Charts' CMake package needs the OpenGL one, which its
  # Debian package does not pull in.
  qt6-charts-dev qt6-svg-dev libqt6opengl6-dev
  xvfb xauth imagemagick
  librsvg2-bin lintian dpkg-dev file fakeroot
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
