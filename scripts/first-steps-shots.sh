#!/usr/bin/env bash
# Pictures of a first start on a 1024x768 screen under Xvfb, with an empty
# home and the virtual bus on COM2 as scripts/run.sh sets it up: the main
# window, the COM dialog, a secondary search of two meters while it runs and
# when it has ended. Saved into the folder given (default doc/first-steps).
# Needs a build in build/ (or $BUILD_DIR) with the test programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$root/doc/first-steps}")
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p -m 700 "$XDG_CONFIG_HOME/quarn/quarn" "$XDG_DATA_HOME/quarn/quarn"
link="$XDG_DATA_HOME/quarn/quarn/ttyMBUS-sim"
"$build/tools/mbus-sim/mbus-sim" --link "$link" "$root/tools/mbus-sim/meters/pair.ini" >/dev/null &
for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
# What run.sh writes on a first start; nothing else.
printf '[QuarCOMSetting]\nWhichSetting=2\n[SerialPorts]\nCOM2=%s\n' "$link" \
    >"$XDG_CONFIG_HOME/quarn/quarn/quarn.INI"
xvfb-run -a -s "-screen 0 1024x768x24" \
    "$build/tests/quarn/mainwindow/quarn_first_steps_shots" "$out"
