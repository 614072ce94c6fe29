#!/usr/bin/env bash
# Cost of one whole "get_infor" request (process start, loader, session, answer) as a ratio
# against a trivial C CGI program that prints one JSON line, both started the same way in the same run.
#
# Usage: bench/request_bench.sh [build-dir] [rounds] [requests-per-round]
# Each round runs the requests of one side, then the other's (the order alternating between
# rounds); the ratio of each round is kept, and the median with its range is reported, with
# each side's peak RSS. Goal: a ratio of 2.0 or less.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rounds=${2:-11}
per=${3:-200}
admin=$build/bin/daapadmin
[ -x "$admin" ] || { echo "no $admin: build first" >&2; exit 1; }

root=$(mktemp -d /tmp/requestbench.XXXXXX)
trap 'rm -rf "$root"' EXIT
etc=$root/usr/local/Wharfstock/itunes-server/etc
mkdir -p "$etc"
cp "$here/app/etc/forked-daapd.conf" "$etc/forked-daapd.conf"
sid=$(DAAP_ROOT=$root "$build/bin/websession" new admin)

# The peer: what any CGI program must at least do, with nothing but the C library.
cat > "$root/trivial.c" <<'EOF'
#include <stdio.h>
int main(void) {
    fputs("Content-Type: application/json\r\n\r\n{ \"success\": true, \"name\": \"lib\" }\n", stdout);
    return 0;
}
EOF
cc -O2 -o "$root/trivial" "$root/trivial.c"

cgi_env=(env -i PATH="$PATH" DAAP_ROOT="$root" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET
         QUERY_STRING="act=get_infor&sid=$sid" SERVER_PROTOCOL=HTTP/1.1 REMOTE_ADDR=127.0.0.1)

# Timing refused requests would measure nothing.
answer=$("${cgi_env[@]}" "$admin")
case $answer in *'"success": true'*) ;; *) echo "get_infor failed: $answer" >&2; exit 1 ;; esac

# The same loop starts both: posix_spawn and wait, standard output to /dev/null.
cc -O2 -o "$root/spawn_loop" "$here/bench/spawn_loop.c"
run_many() { "${cgi_env[@]}" "$root/spawn_loop" "$per" "$1"; }

wall_a=() wall_t=() cpu_a=() cpu_t=() ratios=() cpu_ratios=()
run_many "$admin" > /dev/null  # warm-up: both programs and their libraries in the page cache
run_many "$root/trivial" > /dev/null
for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then read -r wa ca < <(run_many "$admin"); read -r wt ct < <(run_many "$root/trivial")
    else read -r wt ct < <(run_many "$root/trivial"); read -r wa ca < <(run_many "$admin"); fi
    wall_a+=("$wa") wall_t+=("$wt") cpu_a+=("$ca") cpu_t+=("$ct")
    ratios+=("$(awk -v a="$wa" -v t="$wt" 'BEGIN { printf "%.3f", a / t }')")
    cpu_ratios+=("$(awk -v a="$ca" -v t="$ct" 'BEGIN { printf "%.3f", a / t }')")
done
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rss() { { /usr/bin/time -f '%M' "${cgi_env[@]}" "$1" > /dev/null; } 2>&1 | tail -1; }

us() { printf '%s\n' "$@" | median | awk '{ printf "%.0f", $1 / 1000 }'; }
range() { printf '%s\n' "$@" | median | tr '\n' ' '; printf '(range %s to %s)' "$(printf '%s\n' "$@" | sort -g | head -1)" "$(printf '%s\n' "$@" | sort -g | tail -1)"; }
echo "processor: $(grep -m1 "model name" /proc/cpuinfo | cut -d: -f2- | sed "s/^ *//") ($(nproc) threads); endpoint: $admin"
echo "rounds: $rounds of $per requests per side, alternating; medians"
echo "get_infor (daapadmin as CGI): wall $(us "${wall_a[@]}") us, CPU $(us "${cpu_a[@]}") us, peak RSS $(rss "$admin") KiB"
echo "trivial C CGI:                wall $(us "${wall_t[@]}") us, CPU $(us "${cpu_t[@]}") us, peak RSS $(rss "$root/trivial") KiB"
echo "ratio get_infor / trivial, wall: $(range "${ratios[@]}")"
echo "ratio get_infor / trivial, CPU:  $(range "${cpu_ratios[@]}")"
