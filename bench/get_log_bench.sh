#!/usr/bin/env bash
# get_log against `wc -l` on the same file, for logs of 1 MB, 250 MB (the initializer's cap) and
# 1 GB: wall-time ratio and peak memory; then a full window of a 50 MB log, with peak memory.
#
# Usage: bench/get_log_bench.sh [build-dir]   (default: build; SIZES_MB, FULL_MB, REPS override)
# Both sides read the file from the page cache (a warm-up run of each comes first). The
# endpoint is run as the web server runs it: CGI environment, a live session, one process
# per request, asking for the last 50 lines. Reports the median of REPS runs of each side,
# their ratio (endpoint / wc -l; at or below 1.0 is the goal) and the endpoint's peak RSS.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
admin=$build/bin/daapadmin
REPS=${REPS:-9}
SIZES_MB=${SIZES_MB:-1 250 1024}
FULL_MB=${FULL_MB:-50}
[ -x "$admin" ] || { echo "no $admin: build first" >&2; exit 1; }

root=$(mktemp -d /tmp/getlogbench.XXXXXX)
trap 'rm -rf "$root"' EXIT
log=$root/usr/builtin/var/log/forked-daapd.log
mkdir -p "$(dirname "$log")" "$root/var/run/websession"

# A 1 MiB block of varied log lines, repeated up to the size.
awk 'BEGIN {
    srand(7);
    split("main scan db player laudio mdns httpd rsp daap", mod, " ");
    split("Added /share/Music/Album/Track.mp3|Scanning /share/Music|Client 192.168.1.20 connected|Session 4711 started|Purging old files", msg, "|");
    n = 0;
    while (n < 1048576) {
        line = sprintf("[2024-01-%02d %02d:%02d:%02d] [%s] %s: %s %d", 1 + int(rand() * 28), int(rand() * 24), int(rand() * 60),
                       int(rand() * 60), (rand() < 0.8 ? "  LOG" : "DEBUG"), mod[1 + int(rand() * 9)], msg[1 + int(rand() * 5)], int(rand() * 100000));
        print line; n += length(line) + 1;
    }
}' > "$root/block"
rm_log() { : > "$log"; }
grow_to() { while [ "$(( $(stat -c %s "$log") / 1048576 ))" -lt "$1" ]; do cat "$root/block" >> "$log"; done; }

sid=$(head -c 30 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 40)
printf 'user=admin\nexpires=%s\napps=*\n' "$(( $(date +%s) + 3600 ))" > "$root/var/run/websession/$sid"
chmod 600 "$root/var/run/websession/$sid"
now_ns() { local t=${EPOCHREALTIME/[.,]/}; echo "${t}000"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The endpoint as the web server runs it: CGI environment, the live session, one process.
ask() { cgi=(env -i PATH="$PATH" DAAP_ROOT="$root" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET
             QUERY_STRING="act=get_log&index=$1&lines=$2&sid=$sid" SERVER_PROTOCOL=HTTP/1.1 REMOTE_ADDR=127.0.0.1 "$admin"); }
rss_of() { { /usr/bin/time -f '%M' "$@" > /dev/null; } 2>&1 | tail -1; }

rm_log
for mb in $SIZES_MB; do
    grow_to "$mb"
    total=$(wc -l < "$log")
    index=$((total - 50))
    # The answer must be the window asked for, or the timing means nothing.
    ask "$index" 49
    answer=$("${cgi[@]}")
    echo "$answer" | grep -q "\"total\": $total," || { echo "unexpected answer: ${answer:0:200}" >&2; exit 1; }
    wc -l "$log" > /dev/null
    admin_ns=() wc_ns=() ratios=()
    for _ in $(seq "$REPS"); do
        t0=$(now_ns); "${cgi[@]}" > /dev/null; t1=$(now_ns)
        wc -l "$log" > /dev/null; t2=$(now_ns)
        admin_ns+=($((t1 - t0))) wc_ns+=($((t2 - t1)))
        ratios+=("$(awk -v a=$((t1 - t0)) -v w=$((t2 - t1)) 'BEGIN { printf "%.3f", a / w }')")
    done
    a=$(printf '%s\n' "${admin_ns[@]}" | median)
    w=$(printf '%s\n' "${wc_ns[@]}" | median)
    r=$(printf '%s\n' "${ratios[@]}" | sort -g)
    printf 'log: %s bytes, %s lines; window: last 50 lines; %s alternating runs each, medians\n' "$(stat -c %s "$log")" "$total" "$REPS"
    awk -v a="$a" -v w="$w" -v ra="$(rss_of "${cgi[@]}")" -v rw="$(rss_of wc -l "$log")" \
        -v rmed="$(echo "$r" | median)" -v rmin="$(echo "$r" | head -1)" -v rmax="$(echo "$r" | tail -1)" 'BEGIN {
        printf "  get_log (daapadmin as CGI): %8.1f ms   peak RSS %s KiB\n", a / 1e6, ra;
        printf "  wc -l:                      %8.1f ms   peak RSS %s KiB\n", w / 1e6, rw;
        printf "  ratio get_log / wc -l: %s (range %s to %s)\n", rmed, rmin, rmax;
    }'
done

# A full window: every line of the log in one answer. Memory should stay near twice the text.
rm_log
grow_to "$FULL_MB"
total=$(wc -l < "$log")
bytes=$(stat -c %s "$log")
ask 0 "$total"
out=$("${cgi[@]}" | wc -c)
[ "$out" -gt "$bytes" ] || { echo "full window answer too short: $out bytes" >&2; exit 1; }
rss=$(rss_of "${cgi[@]}")
printf 'full window of a %s-byte log (%s lines): answer %s bytes, peak RSS %s KiB (%.2f times the log)\n' \
    "$bytes" "$total" "$out" "$rss" "$(awk -v r="$rss" -v b="$bytes" 'BEGIN { print r * 1024 / b }')"
