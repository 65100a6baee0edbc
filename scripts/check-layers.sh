#!/usr/bin/env bash
# Checks that the program's folders stay layers: a file may include headers of
# its own area and of the areas listed before it, never of one listed after
# it, and a widget-free file (outside a qt/ folder) includes no qt/ header.
# Prints every include that breaks this and exits 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
order=(base widgets config presentation export engine request recordedit slaves slavemode
       automation repeater remote calc buffers plot mainwindow)
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

status=0
cd "$root/quarn"
while IFS= read -r file; do
  area=${file%%/*}
  if [ -z "${rank[$area]+x}" ]; then
    echo "$file: folder '$area' has no place in the layer order of scripts/check-layers.sh"
    status=1
    continue
  fi
  while IFS= read -r line; do
    inc=${line#*\"}
    inc=${inc%\"*}
    target=${inc%%/*}
    [ "$target" = pelka ] && continue
    [ -n "${rank[$target]+x}" ] || continue
    if [ "${rank[$target]}" -gt "${rank[$area]}" ]; then
      echo "$file: includes $inc, an area above '$area'"
      status=1
    fi
    if [[ $file != */qt/* && $inc == */qt/* ]]; then
      echo "$file: widget-free file includes $inc"
      status=1
    fi
  done < <(grep -E '^#include "[a-z]+/' "$file" || true)
done < <(find . -mindepth 2 \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | sort)
exit $status
