#!/usr/bin/env bash
# get_log against `wc -l` on the same file, for logs of 1 MB, 250 MB (the initializer's cap) and
# 1 GB: wall-time ratios for the first window (no index yet: a full count), a window of the
# unchanged log, a window after one line was appended, and the newest window from the end; then a
# full window of a 50 MB log, its peak memory against its text.
#
# Usage: bench/get_log_bench.sh [build-dir]   (default: build; SIZES_MB, FULL_MB, REPS override)
# Both sides read the file from the page cache (a warm-up run of each comes first). The
# endpoint is run as the web server runs it: CGI environment, a live session, one process per
# request. Each pair of runs alternates which side goes first; the median ratio of the pairs is
# reported with its range. Goals: first window <= 0.75, unchanged or appended <= 0.05.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
admin=$build/bin/daapadmin
[ -x "$build/bin/log_window_bench" ] || { echo "no $build/bin/log_window_bench: build first" >&2; exit 1; }
REPS=${REPS:-9}
SIZES_MB=${SIZES_MB:-1 250 1024}
FULL_MB=${FULL_MB:-50}
[ -x "$admin" ] || { echo "no $admin: build first" >&2; exit 1; }

root=$(mktemp -d /tmp/getlogbench.XXXXXX)
trap 'rm -rf "$root"' EXIT
# No configuration: the server's log is the shipped path.
log=$root/usr/local/Wharfstock/itunes-server/var/forked-daapd.log
index=$root/var/run/forked-daapd.log.index
mkdir -p "$(dirname "$log")" "$root/var/run/websession"

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') ($(nproc) threads)"
echo "endpoint: $admin"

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
grow_to() { while [ "$(( $(stat -c %s "$log") / 1048576 ))" -lt "$1" ]; do cat "$root/block" >> "$log"; done; }

sid=$(head -c 30 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 40)
printf 'user=admin\nexpires=%s\napps=*\n' "$(( $(date +%s) + 3600 ))" > "$root/var/run/websession/$sid"
chmod 600 "$root/var/run/websession/$sid"
# Microseconds into the named variable, without a subshell that would be timed too.
stamp() { printf -v "$1" '%s' "${EPOCHREALTIME/[.,]/}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The endpoint as the web server runs it: CGI environment, the live session, one process.
ask() { cgi=(env -i PATH="$PATH" DAAP_ROOT="$root" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET
             QUERY_STRING="act=get_log&index=$1&lines=$2&sid=$sid$3" SERVER_PROTOCOL=HTTP/1.1 REMOTE_ADDR=127.0.0.1 "$admin"); }
# The endpoint's own start: a request refused before the log is opened.
floor=(env -i PATH="$PATH" DAAP_ROOT="$root" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET
       QUERY_STRING="act=get_log&index=0&lines=0&sid=$sid" SERVER_PROTOCOL=HTTP/1.1 REMOTE_ADDR=127.0.0.1 "$admin")
rss_of() { { /usr/bin/time -f '%M' "$@" > /dev/null; } 2>&1 | tail -1; }

# One scenario: `before` runs ahead of each endpoint run (untimed), then the pair is timed in
# alternating order; prints the ratio's median and range. Where starting a process costs much
# (some virtual machines take tens of milliseconds), that cost hides the log's: so each side's
# start is timed too (the endpoint refusing lines=0 before it opens the log; `wc -l /dev/null`)
# and the ratio of what remains is printed beside, as "net".
measure() {
    local label=$1 before=$2 ratios=() nets=() a_ns=() w_ns=() t0 t1 a w a0 w0
    for ((r = 0; r < REPS; r++)); do
        $before
        if ((r % 2 == 0)); then
            stamp t0; "${cgi[@]}" > /dev/null; stamp t1; a=$((t1 - t0))
            stamp t0; wc -l "$log" > /dev/null; stamp t1; w=$((t1 - t0))
            stamp t0; "${floor[@]}" > /dev/null; stamp t1; a0=$((t1 - t0))
            stamp t0; wc -l /dev/null > /dev/null; stamp t1; w0=$((t1 - t0))
        else
            stamp t0; wc -l /dev/null > /dev/null; stamp t1; w0=$((t1 - t0))
            stamp t0; "${floor[@]}" > /dev/null; stamp t1; a0=$((t1 - t0))
            stamp t0; wc -l "$log" > /dev/null; stamp t1; w=$((t1 - t0))
            $before
            stamp t0; "${cgi[@]}" > /dev/null; stamp t1; a=$((t1 - t0))
        fi
        a_ns+=("$((a * 1000))") w_ns+=("$((w * 1000))")
        ratios+=("$(awk -v a="$a" -v w="$w" 'BEGIN { printf "%.3f", a / w }')")
        nets+=("$(awk -v a="$((a - a0))" -v w="$((w - w0))" 'BEGIN { if (a < 0) a = 0; printf "%.3f", (w > 0 ? a / w : 99) }')")
    done
    local r n; r=$(printf '%s\n' "${ratios[@]}" | sort -g); n=$(printf '%s\n' "${nets[@]}" | sort -g)
    printf '  %-34s %8.2f ms  (wc -l %7.2f ms)  ratio %s (range %s to %s); net %s (range %s to %s)\n' "$label" \
        "$(printf '%s\n' "${a_ns[@]}" | median | awk '{ print $1 / 1e6 }')" \
        "$(printf '%s\n' "${w_ns[@]}" | median | awk '{ print $1 / 1e6 }')" \
        "$(echo "$r" | median)" "$(echo "$r" | head -1)" "$(echo "$r" | tail -1)" \
        "$(echo "$n" | median)" "$(echo "$n" | head -1)" "$(echo "$n" | tail -1)"
}
no_index() { rm -f "$index"; }
nothing() { :; }
append_line() { echo "[2024-02-01 00:00:00] [  LOG] main: one more line" >> "$log"; }

: > "$log"
for mb in $SIZES_MB; do
    grow_to "$mb"
    total=$(wc -l < "$log")
    # The answer must be the window asked for, or the timing means nothing.
    ask "$((total - 50))" 49 ""
    answer=$("${cgi[@]}")
    echo "$answer" | grep -q "\"total\": $total," || { echo "unexpected answer: ${answer:0:200}" >&2; exit 1; }
    wc -l "$log" > /dev/null
    printf 'log: %s bytes, %s lines; %s alternating pairs per line, medians\n' "$(stat -c %s "$log")" "$total" "$REPS"
    ask "$((total - 50))" 49 ""
    measure "last 50 lines, no index (full count)" no_index
    measure "last 50 lines, log unchanged" nothing
    measure "last 50 lines, one line appended" append_line
    ask 0 49 "&from_end=1"
    measure "newest 50 (from_end=1), appended" append_line
    # The same windows without the two process starts, which on some virtual machines cost more
    # than counting a small log: windows in one process against `wc -l` naming the log many times.
    echo "  the log work alone (in one process; median of $REPS alternating rounds):"
    per=$(( mb >= 250 ? 3 : 200 ))
    for scenario in full unchanged appended newest; do
        DAAP_ROOT=$root "$build/bin/log_window_bench" "$scenario" "$REPS" "$per"
    done
done

# A full window: every line of the log in one answer; its peak memory against its text.
: > "$log"
rm -f "$index"
grow_to "$FULL_MB"
total=$(wc -l < "$log")
bytes=$(stat -c %s "$log")
ask 0 "$total" ""
out=$("${cgi[@]}" | wc -c)
[ "$out" -gt "$bytes" ] || { echo "full window answer too short: $out bytes" >&2; exit 1; }
rss=$(rss_of "${cgi[@]}")
ask 0 1 ""
base=$(rss_of "${cgi[@]}")
printf 'full window of a %s-byte log (%s lines): answer %s bytes, peak RSS %s KiB (%.2f times the text; a one-line window: %s KiB)\n' \
    "$bytes" "$total" "$out" "$rss" "$(awk -v r="$rss" -v b="$bytes" 'BEGIN { print r * 1024 / b }')" "$base"
