#!/usr/bin/env bash
# Cost of one "set_infor" (a durable, locked rewrite of a realistic configuration) as a ratio
# against copying the same file with cp and sync, measured in the same run.
# Usage: bench/set_infor_bench.sh [build-dir] [repetitions]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
reps=${2:-200}
root=$(mktemp -d /tmp/daapbench.XXXXXX)
trap 'rm -rf "$root"' EXIT
export DAAP_ROOT=$root
etc=$root/usr/local/Wharfstock/itunes-server/etc
mkdir -p "$etc"
# A few hundred lines: the installed configuration plus the commented option blocks a real one carries.
{
  cat "$here/app/etc/forked-daapd.conf"
  for i in $(seq 1 60); do
    printf '\n# Option block %d: what it does and its default.\n#\toption_%d = "value %d"\n#\tlist_%d = { "a", "b" }\n' "$i" "$i" "$i" "$i"
  done
} > "$etc/forked-daapd.conf"
lines=$(wc -l < "$etc/forked-daapd.conf")
sid=$("$build/bin/websession" new admin)

now() { date +%s%N; }
t0=$(now)
for i in $(seq 1 "$reps"); do
  QUERY_STRING="act=set_infor&libname=Bench$i&sid=$sid" REQUEST_METHOD=GET "$build/bin/daapadmin" >/dev/null
done
t1=$(now)
# Timing refused requests would measure nothing: the last name must have been stored.
grep -q "name = \"Bench$reps\"" "$etc/forked-daapd.conf" || { echo "set_infor was not applied; no figure" >&2; exit 1; }
for i in $(seq 1 "$reps"); do
  cp "$etc/forked-daapd.conf" "$etc/copy.conf" && sync "$etc/copy.conf"
done
t2=$(now)
ours=$(( (t1 - t0) / reps / 1000 ))
peer=$(( (t2 - t1) / reps / 1000 ))
echo "configuration: $lines lines; repetitions: $reps"
echo "set_infor (daapadmin, whole request): ${ours} us each"
echo "cp + sync of the same file:          ${peer} us each"
awk -v a="$ours" -v b="$peer" 'BEGIN { printf "ratio set_infor / (cp+sync): %.2fx\n", a / b }'
