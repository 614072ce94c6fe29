#!/usr/bin/env bash
# Log download through lighttpd: CGI wall time against lighttpd serving the same file statically, and the endpoint's peak RSS.
# Usage: bench/logdl_bench.sh [build-dir] [log-MiB] [reps]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
mib="${2:-250}"
reps="${3:-7}"
bin="$build/bin/daaplogdl"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }
lighttpd="$(command -v lighttpd || true)"
[ -n "$lighttpd" ] || lighttpd=/usr/sbin/lighttpd
[ -x "$lighttpd" ] || { echo "lighttpd is not installed (scripts/deps)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed (scripts/deps)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is needed for the peak RSS" >&2; exit 1; }

work="$(mktemp -d /tmp/logdlbench.XXXXXX)"
root="$work/root"
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The app's log and a session, laid out as the endpoint finds them under DAAP_ROOT.
log="$root/usr/local/Wharfstock/itunes-server/var/forked-daapd.log"
mkdir -p "$(dirname "$log")" "$root/var/run/websession" "$work/htdocs" "$work/tmp"
yes "2024-03-01 10:00:00 [ LOG] laudio: alsa: started playback on device 0, 44100 Hz" | head -c "$((mib << 20))" > "$log" || true
sid="$(tr -dc 'A-Za-z0-9' < /dev/urandom | head -c 40 || true)"
printf 'user=admin\nexpires=%s\napps=*\n' "$(( $(date +%s) + 3600 ))" > "$root/var/run/websession/$sid"
chmod 600 "$root/var/run/websession/$sid"

# Peer: the same file as a static document. Endpoint: the CGI itself, and a second entry that
# runs it under GNU time for its peak RSS (kept out of the timed runs).
ln -s "$log" "$work/htdocs/static.log"
ln -s "$bin" "$work/htdocs/daaplogdl.cgi"
cat > "$work/htdocs/daaplogdl-rss.cgi" <<EOF
#!/bin/sh
# lighttpd signals a CGI still running once its response is complete; let time report first.
trap '' TERM
exec /usr/bin/time -f '%M' -o "$work/rss.kib" "$bin"
EOF
chmod 755 "$work/htdocs/daaplogdl-rss.cgi"
# Second peer: the plainest CGI that sends the file, to show what lighttpd's CGI path costs.
cat > "$work/htdocs/cat.cgi" <<EOF
#!/bin/sh
printf 'Content-Type: application/octet-stream\r\nContent-Length: %s\r\n\r\n' $((mib << 20))
exec cat "$log"
EOF
chmod 755 "$work/htdocs/cat.cgi"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat > "$work/lighttpd.conf" <<EOF
server.document-root = "$work/htdocs"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/error.log"
server.upload-dirs = ( "$work/tmp" )
server.stream-response-body = 2
server.modules = ( "mod_setenv", "mod_cgi" )
cgi.assign = ( ".cgi" => "" )
setenv.add-environment = ( "DAAP_ROOT" => "$root" )
EOF
"$lighttpd" -D -f "$work/lighttpd.conf" 2>"$work/stderr.log" &
pid=$!
for _ in $(seq 1 500); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.02
done

base="http://127.0.0.1:$port"
size=$((mib << 20))
# Prints seconds; fails unless the whole file arrived.
get() {
    local out
    out="$(curl -s -o /dev/null -w '%{time_total} %{size_download}' "$1")"
    [ "${out#* }" = "$size" ] || { echo "short download from $1: ${out#* } of $size bytes" >&2; exit 1; }
    echo "${out% *}"
}

get "$base/static.log" >/dev/null            # warm the page cache for both
get "$base/daaplogdl.cgi?act=get_log&sid=$sid" >/dev/null

cgi=(); static=(); plain=()
for _ in $(seq 1 "$reps"); do
    static+=("$(get "$base/static.log")")
    cgi+=("$(get "$base/daaplogdl.cgi?act=get_log&sid=$sid")")
    plain+=("$(get "$base/cat.cgi")")
done
get "$base/daaplogdl-rss.cgi?act=get_log&sid=$sid" >/dev/null
# The response ends at its Content-Length, a moment before GNU time writes its figure.
for _ in $(seq 1 500); do [ -s "$work/rss.kib" ] && break; sleep 0.02; done
rss="$(tail -n 1 "$work/rss.kib" 2>/dev/null || echo '?')"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mc="$(median "${cgi[@]}")"
ms="$(median "${static[@]}")"
mp="$(median "${plain[@]}")"
echo "log: $mib MiB, $reps reps each, lighttpd $("$lighttpd" -v | head -n 1 | cut -d' ' -f1)"
echo "static file (peer) s: ${static[*]}"
echo "cat CGI (peer)     s: ${plain[*]}"
echo "daaplogdl          s: ${cgi[*]}"
awk -v c="$mc" -v s="$ms" -v p="$mp" 'BEGIN {
    printf "median: daaplogdl %.3f s, static %.3f s, cat CGI %.3f s\n", c, s, p
    printf "ratio daaplogdl/static %.2f, daaplogdl/cat CGI %.2f\n", c / s, c / p }'
echo "endpoint peak RSS: $rss KiB"
