#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each and
# reports the executions each one reached.
#
# Usage: fuzz.sh [--keep-corpus] [--only NAME[,NAME...]] <build-fuzz dir> [seconds per target]
#
#   seconds        per target: the argument, else FUZZ_SECONDS, else 60 (the
#                  short budget of scripts/test.sh).
#   --keep-corpus  a long campaign: each target's corpus lives in
#                  ${FUZZ_CORPUS_DIR:-~/.cache/quarn-fuzz}/<target> and grows
#                  from run to run (the seeds are added every time); findings
#                  go to <target>-artifacts beside it, and <target>.runs keeps
#                  one line per run (date, seconds, executions, executions/s).
#                  Without it every run starts from the seeds in a temporary
#                  folder that is removed afterwards.
#   --only         run only the named targets.
#
# A target may have fuzz/<area>/<target>.options: libFuzzer flags, one per
# line (for example -max_len=300).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

keep=0
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --keep-corpus) keep=1; shift ;;
    --only) only=",$2,"; shift 2 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { sed -n '5p' "$0" >&2; exit 2; }
dir=$(cd "$1" && pwd)
secs=${2:-${FUZZ_SECONDS:-60}}
corpus_root=${FUZZ_CORPUS_DIR:-$HOME/.cache/quarn-fuzz}

shopt -s nullglob
status=0
summary=""
for f in "$dir"/fuzz/*/fuzz_*; do
  [ -x "$f" ] && [ -f "$f" ] || continue
  name=$(basename "$f")
  case $name in *.*) continue ;; esac
  if [ -n "$only" ] && [[ $only != *",$name,"* ]]; then continue; fi

  work=$(mktemp -d)
  if [ $keep = 1 ]; then
    corpus="$corpus_root/$name"
    artifacts="$corpus_root/$name-artifacts"
    mkdir -p "$corpus" "$artifacts"
  else
    corpus="$work/corpus"
    artifacts="$work"
    mkdir -p "$corpus"
  fi
  seeds="$root/fuzz/seeds/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/ 2>/dev/null || true

  flags=()
  for opt in "$root"/fuzz/*/"$name.options"; do
    while read -r line; do
      [ -n "$line" ] && [ "${line#\#}" = "$line" ] && flags+=("$line")
    done <"$opt"
  done

  echo "fuzz: $name for ${secs}s ${flags[*]:-}"
  log="$work/log"
  if ! (cd "$work" && "$f" -max_total_time="$secs" -print_final_stats=1 -timeout=10 \
        -artifact_prefix="$artifacts/" ${flags[@]+"${flags[@]}"} "$corpus" >"$log" 2>&1); then
    tail -n 60 "$log"
    echo "fuzz: $name FAILED (input and log in $artifacts)"
    [ "$artifacts" = "$work" ] || cp "$log" "$artifacts/log-$(date +%Y%m%d-%H%M%S)"
    status=1
    summary+=$(printf '%-26s FAILED' "$name")$'\n'
    continue
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  inputs=$(find "$corpus" -type f | wc -l)
  line=$(printf '%-26s %12s executions %8s/s %6s inputs' "$name" "${execs:-?}" "${rate:-?}" "$inputs")
  if [ $keep = 1 ]; then
    printf '%s %s %s %s\n' "$(date -u +%FT%TZ)" "$secs" "${execs:-0}" "${rate:-0}" >>"$corpus_root/$name.runs"
    total=$(awk '{ n += $3 } END { print n }' "$corpus_root/$name.runs")
    line+=$(printf ', %s executions over all runs' "$total")
  fi
  echo "fuzz: $line"
  summary+="$line"$'\n'
  rm -rf "$work"
done
echo "fuzz: summary"
printf '%s' "$summary"
exit $status
