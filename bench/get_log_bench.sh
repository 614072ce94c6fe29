#!/usr/bin/env bash
# get_log on a 250 MB log (the initializer's cap) against `wc -l` on the same file: wall-time ratio and peak memory.
#
# Usage: bench/get_log_bench.sh [build-dir]   (default: build)
# Both sides read the file from the page cache (a warm-up run of each comes first). The
# endpoint is run as the web server runs it: CGI environment, a live session, one process
# per request, asking for the last 50 lines. Reports the median of REPS runs of each side,
# their ratio (endpoint / wc -l; at or below 1.0 is the goal) and the endpoint's peak RSS.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
admin=$build/bin/daapadmin
REPS=${REPS:-9}
SIZE_MB=${SIZE_MB:-250}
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
: > "$log"
for _ in $(seq "$SIZE_MB"); do cat "$root/block" >> "$log"; done
rm -f "$root/block"

total=$(wc -l < "$log")
sid=$(head -c 30 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 40)
printf 'user=admin\nexpires=%s\napps=*\n' "$(( $(date +%s) + 3600 ))" > "$root/var/run/websession/$sid"
chmod 600 "$root/var/run/websession/$sid"
query="act=get_log&index=$((total - 50))&lines=49&sid=$sid"

cgi_env=(env -i PATH="$PATH" DAAP_ROOT="$root" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET
         QUERY_STRING="$query" SERVER_PROTOCOL=HTTP/1.1 REMOTE_ADDR=127.0.0.1)
run_admin() { "${cgi_env[@]}" "$admin"; }
run_wc() { wc -l "$log"; }
now_ns() { local t=${EPOCHREALTIME/[.,]/}; echo "${t}000"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The answer must be the window asked for, or the timing means nothing.
answer=$(run_admin)
echo "$answer" | grep -q "\"total\": $total," || { echo "unexpected answer: ${answer:0:200}" >&2; exit 1; }
run_wc > /dev/null

admin_ns=() wc_ns=()
for _ in $(seq "$REPS"); do
    t0=$(now_ns); run_admin > /dev/null; t1=$(now_ns)
    run_wc > /dev/null; t2=$(now_ns)
    admin_ns+=($((t1 - t0))) wc_ns+=($((t2 - t1)))
done
a=$(printf '%s\n' "${admin_ns[@]}" | median)
w=$(printf '%s\n' "${wc_ns[@]}" | median)

rss_admin=$( { /usr/bin/time -f '%M' "${cgi_env[@]}" "$admin" > /dev/null; } 2>&1 | tail -1)
rss_wc=$( { /usr/bin/time -f '%M' wc -l "$log" > /dev/null; } 2>&1 | tail -1)

printf 'log: %s bytes, %s lines; window: last 50 lines; %s runs each, medians\n' "$(stat -c %s "$log")" "$total" "$REPS"
awk -v a="$a" -v w="$w" -v ra="$rss_admin" -v rw="$rss_wc" 'BEGIN {
    printf "get_log (daapadmin as CGI): %8.1f ms   peak RSS %s KiB\n", a / 1e6, ra;
    printf "wc -l:                      %8.1f ms   peak RSS %s KiB\n", w / 1e6, rw;
    printf "ratio get_log / wc -l: %.2f\n", a / w;
}'
