#!/bin/sh
# Control script of the iTunes server app: start, stop and restart the media server, boot set-up, remotes refresh.
#
# Actions:
#   init               run once by the NAS at boot, before "start": the app's initializer
#                      ("bin/daapboot -init") caps the log and prepares the configuration
#   start              launch the server (it daemonizes and writes its pid file)
#   stop               send SIGTERM to the server named by the pid file; the caller waits
#   restart            stop, wait for the server to go, start
#   restart_avahi_bws  refresh the list of remotes found on the network
#   version            print the version banner ("-v") of the server that "start" would launch
#
# Every fixed path lives under $DAAP_ROOT (empty on the NAS). Output is for a person at a
# shell; the settings library discards it.

ROOT=${DAAP_ROOT:-}
case "$ROOT" in
*[!A-Za-z0-9._/-]*)
    echo "start-stop.sh: DAAP_ROOT holds characters outside [A-Za-z0-9._/-]; refusing it" >&2
    exit 1
    ;;
esac
while [ "${ROOT%/}" != "$ROOT" ]; do ROOT=${ROOT%/}; done
# The server changes its directory when it daemonizes, so its paths must not be relative.
case "$ROOT" in
'' | /*) ;;
*) ROOT="$(pwd)/$ROOT" ;;
esac

APP="$ROOT/usr/local/Wharfstock/itunes-server"
CONF="$APP/etc/forked-daapd.conf"
PIDFILE="$ROOT/var/run/forked-daapd.pid"
STOP_WAIT_SEC=30

usage() {
    echo "usage: $0 {init|start|stop|restart|restart_avahi_bws|version}" >&2
}

# The app's own copy first, then the system's, under either of the server's names.
find_server() {
    for candidate in "$APP/bin/forked-daapd" "$APP/bin/owntone"; do
        if [ -f "$candidate" ] && [ -x "$candidate" ]; then
            echo "$candidate"
            return 0
        fi
    done
    for name in forked-daapd owntone; do
        found=$(command -v "$name" 2>/dev/null) || continue
        case "$found" in
        /*) echo "$found"; return 0 ;;
        esac
    done
    return 1
}

# The id in the pid file when it names a live server process (not a reused id of another
# program); nothing and status 1 otherwise.
server_pid() {
    [ -r "$PIDFILE" ] || return 1
    pid=$(head -c 32 "$PIDFILE" 2>/dev/null | tr -d ' \t\r\n')
    case "$pid" in
    '' | *[!0-9]* | 0*) return 1 ;;
    esac
    [ ${#pid} -le 10 ] || return 1
    comm=$(cat "/proc/$pid/comm" 2>/dev/null) || return 1
    case "$comm" in
    forked-daapd | owntone) ;;
    *) return 1 ;;
    esac
    state=$(sed -n 's/.*) \([A-Za-z]\).*/\1/p' "/proc/$pid/stat" 2>/dev/null)
    [ "$state" = Z ] && return 1
    echo "$pid"
}

do_start() {
    if pid=$(server_pid); then
        echo "start-stop.sh: the server is already running (pid $pid)" >&2
        return 0
    fi
    server=$(find_server) || {
        echo "start-stop.sh: no forked-daapd or owntone found in $APP/bin or on PATH" >&2
        return 1
    }
    mkdir -p "$(dirname "$PIDFILE")" || return 1
    # The server daemonizes; it must not keep the caller's input open.
    "$server" -c "$CONF" -P "$PIDFILE" </dev/null
}

do_stop() {
    if ! pid=$(server_pid); then
        echo "start-stop.sh: the server is not running" >&2
        return 0
    fi
    kill -TERM "$pid"
}

do_restart() {
    do_stop || return 1
    waited=0
    while server_pid >/dev/null; do
        if [ "$waited" -ge "$STOP_WAIT_SEC" ]; then
            echo "start-stop.sh: the server did not stop within ${STOP_WAIT_SEC}s" >&2
            return 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
    do_start
}

case "${1:-}" in
init)
    exec "$APP/bin/daapboot" -init
    ;;
start)
    do_start
    ;;
stop)
    do_stop
    ;;
restart)
    do_restart
    ;;
version)
    server=$(find_server) || {
        echo "start-stop.sh: no forked-daapd or owntone found in $APP/bin or on PATH" >&2
        exit 1
    }
    exec "$server" -v </dev/null
    ;;
restart_avahi_bws)
    refresh="$APP/CONTROL/refresh-devlist.sh"
    if [ -f "$refresh" ] && [ -x "$refresh" ]; then
        exec "$refresh"
    fi
    exit 0
    ;;
*)
    usage
    exit 2
    ;;
esac
