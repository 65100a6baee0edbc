#!/usr/bin/env bash
# Sets up, builds and starts the program.
#
# First start (no settings file yet): the virtual bus (mbus-sim) starts with
# its sample meters, and COM2 - the port of every default COM parameter set -
# is mapped to it, with set 2 (2400 Bd, 8E1) active. Press "REQ_UD2" at
# address 1 to read the heat meter. With a settings file the program starts as
# configured; when that file still maps a port to the virtual bus, the bus is
# started again for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"

config_dir="${XDG_CONFIG_HOME:-$HOME/.config}/quarn/quarn"
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/quarn/quarn"
ini="$config_dir/quarn.INI"
link="$data_dir/ttyMBUS-sim"
sim_pid=""

start_sim() {
    mkdir -p -m 700 "$data_dir"
    "$root/build/tools/mbus-sim/mbus-sim" --link "$link" \
        "$root/tools/mbus-sim/meters/default.ini" >/dev/null &
    sim_pid=$!
    trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        [ -L "$link" ] && return 0
        sleep 0.1
    done
    echo "run.sh: the virtual bus did not start" >&2
    exit 1
}

if [ ! -e "$ini" ]; then
    start_sim
    mkdir -p -m 700 "$config_dir"
    (umask 077 && printf '[QuarCOMSetting]\nWhichSetting=2\n[SerialPorts]\nCOM2=%s\n' "$link" >"$ini")
    echo "run.sh: first start - virtual bus with sample meters on COM2 ($link)"
elif grep -qF "$link" "$ini"; then
    start_sim
fi

"$root/build/quarn/quarn" "$@"
