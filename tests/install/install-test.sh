#!/usr/bin/env bash
# install-test.sh BUILD_DIR CONSUMER_SOURCE VERSION
set -euo pipefail
build=$1 consumer=$2 version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
# Nothing from the build tree may be reachable below.
unset LD_LIBRARY_PATH
cd "$prefix"

for tool in quarn mbus-decode mbus-master mbus-sim; do
  out=$(QT_QPA_PLATFORM=offscreen "bin/$tool" --version) || fail "$tool --version failed"
  [ "$out" = "$tool $version" ] || fail "$tool --version printed '$out'"
  grep -Eq "libpelka.so.0 => $prefix/(bin/\.\./)?lib/" <<<"$(ldd "bin/$tool")" || fail "$tool does not use the installed libpelka"
done

frame="68 1B 1B 68 08 01 72 78 56 34 12 93 15 01 07 2A 00 00 00 0C 13 78 56 34 12 04 6D 2B 0A 8F 1C ED 16"
decoded=$(bin/mbus-decode "$frame") || fail "mbus-decode failed: $decoded"
grep -q "12345678" <<<"$decoded" || fail "mbus-decode: $decoded"

for f in lib/libpelka.so lib/libpelka.so.0 "lib/libpelka.so.$version" include/pelka/MBTelegram.h \
         include/pelka/Version.h lib/pkgconfig/pelka.pc lib/cmake/Pelka/PelkaConfig.cmake \
         lib/cmake/Pelka/PelkaConfigVersion.cmake share/applications/quarn.desktop \
         share/icons/hicolor/scalable/apps/quarn.svg share/icons/hicolor/48x48/apps/quarn.png \
         share/quarn/meters/default.ini share/quarn/samples/readall.MBS \
         share/doc/quarn/html/index.html share/doc/quarn/copyright; do
  [ -e "$f" ] || fail "$f is not installed"
done
[ "$(readlink lib/libpelka.so.0)" = "libpelka.so.$version" ] || fail "soname link"

for page in quarn mbus-decode mbus-master mbus-sim; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done

# The consumer, once through pkg-config and once through find_package.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion pelka)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2046
# A sanitized build installs a sanitized library: its consumers need the
# same runtime (QP_CONSUMER_FLAGS, set by the test's CMake file).
extra=${QP_CONSUMER_FLAGS:-}
# shellcheck disable=SC2086
c++ -std=c++20 -Wall -Wextra -Werror $extra -o pc-consumer "$consumer/main.cpp" $(pkg-config --cflags --libs pelka) \
  -Wl,-rpath,"$(pkg-config --variable=libdir pelka)"
cmake -S "$consumer" -B cmake-consumer -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
cmake --build cmake-consumer >/dev/null
bytes=()
for b in $frame; do bytes+=("$b"); done
for exe in ./pc-consumer cmake-consumer/consumer; do
  out=$("$exe" "${bytes[@]}") || fail "$exe: $out"
  grep -q "^pelka $version: id 12345678 .*, 2 records$" <<<"$out" || fail "$exe: $out"
  grep -q "12345678" <<<"$(sed -n 2p <<<"$out")" || fail "$exe: $out"
done
echo "installed, decoded and consumed from $prefix"
