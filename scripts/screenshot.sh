#!/usr/bin/env bash
# Takes a screenshot of the main window under Xvfb after a REQ_UD2 to the
# virtual bus: doc/screenshot.png (or the file given as $1). With
# --slave-list first: the Slave List after a secondary search of the
# 20-meter segment (about five minutes at real line timing).
# Needs a build in build/ (scripts/build.sh) with the test programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
mode=
bus=default.ini
if [ "${1:-}" = --slave-list ]; then
  mode=--slave-list
  bus=bus20.ini
  shift
fi
out=${1:-$root/doc/screenshot.png}
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p -m 700 "$XDG_CONFIG_HOME/quarn/quarn" "$XDG_DATA_HOME/quarn/quarn"
link="$XDG_DATA_HOME/quarn/quarn/ttyMBUS-sim"
"$build/tools/mbus-sim/mbus-sim" --link "$link" "$root/tools/mbus-sim/meters/$bus" \
    >/dev/null &
for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
printf '[QuarCOMSetting]\nWhichSetting=2\n[SerialPorts]\nCOM2=%s\n' "$link" \
    >"$XDG_CONFIG_HOME/quarn/quarn/quarn.INI"

# The driver opens the real window, presses REQ_UD2 at addresses 1 and 3,
# prints "ready" and keeps the window open until its input closes.
xvfb-run -a -s "-screen 0 1100x800x24" bash -c '
    coproc DRIVER { "$0" $2 2>/dev/null; }
    read -r line <&"${DRIVER[0]}"
    [ "$line" = ready ] || { echo "screenshot: driver failed" >&2; exit 1; }
    import -window root "$1"
    exec {DRIVER[1]}>&-
    wait
' "$build/tests/quarn/mainwindow/quarn_screenshot_driver" "$out" "$mode"
echo "screenshot: $out"
