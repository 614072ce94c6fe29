#!/bin/sh
# Control script of the iTunes server app: start, stop and restart the media server, boot set-up, remotes refresh.
#
# Actions:
#   init               run once by the NAS at boot, before "start": the app's initializer
#                      ("bin/daapboot -init") caps the log and prepares the configuration
#   start              launch the server (it daemonizes and writes its pid file); its standard
#                      error goes to the app's log
#   stop               send SIGTERM to the server (and to any other copy of it); the caller waits
#   restart            stop, wait for the server to go, start
#   restart_avahi_bws  refresh the list of remotes found on the network
#   version            print the version banner ("-v") of the server that "start" would launch
#
# start, stop and restart hold one lock for their whole run, so at most one server ever runs
# however many requests arrive at once. The settings library holds the same lock (flock on
# $LOCK) across a start and its wait, and runs this script with DAAP_CONTROL_LOCK_HELD=1.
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
LOCK="$ROOT/var/run/forked-daapd.control.lock"
# The server's one log, the one the settings page shows: the file its configuration names in
# `logfile` (the last such line; a quoted value without escapes, or a bare word, that is an
# absolute path), else the shipped path; a path outside $ROOT is taken as the NAS's and moved
# under it. The library decides the same way (daap::serverLogPath); the platform's own log is
# never written here.
LOG=$(sed -n -e 's/^[[:space:]]*logfile[[:space:]]*=[[:space:]]*"\(\/[^"\\]*\)".*/\1/p' \
    -e 's/^[[:space:]]*logfile[[:space:]]*=[[:space:]]*\(\/[^[:space:]"#]*\).*/\1/p' "$CONF" 2>/dev/null | tail -n 1)
case "$LOG" in
'') LOG="$APP/var/forked-daapd.log" ;;
"$ROOT"/*) ;;
*) LOG="$ROOT$LOG" ;;
esac
STOP_WAIT_SEC=30
NL='
'
CR=$(printf '\r')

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
# program); nothing and status 1 otherwise. Shell built-ins only: a start or stop asks this on
# its way, and every program started here costs more than the rest of the check.
server_pid() {
    # Anything but a regular file (a FIFO would block the read for ever) names no server.
    [ -f "$PIDFILE" ] && [ -r "$PIDFILE" ] || return 1
    pid=
    read -r pid 2>/dev/null <"$PIDFILE"
    pid=${pid%"$CR"}
    case "$pid" in
    '' | *[!0-9]* | 0*) return 1 ;;
    esac
    [ ${#pid} -le 10 ] || return 1
    read -r comm 2>/dev/null <"/proc/$pid/comm" || return 1
    case "$comm" in
    forked-daapd | owntone) ;;
    *) return 1 ;;
    esac
    [ "$(process_state "/proc/$pid")" = Z ] && return 1
    echo "$pid"
}

# The state letter of /proc/<pid>/stat (after the name in parentheses, which may hold spaces).
process_state() {
    stat=
    read -r stat 2>/dev/null <"$1/stat" || return 1
    rest=${stat##*) }
    echo "${rest%% *}"
}

# Every live server process started for this pid file (its command line says "-P $PIDFILE"),
# whether or not the pid file names it yet: a server between its fork and its pid file, or one
# whose pid file is gone.
our_servers() {
    for dir in /proc/[0-9]*; do
        # A process may end between the listing and the read: say nothing of it.
        read -r comm 2>/dev/null <"$dir/comm" || continue
        case "$comm" in
        forked-daapd | owntone) ;;
        *) continue ;;
        esac
        args=$(tr '\000' '\n' <"$dir/cmdline" 2>/dev/null) || continue
        case "$args" in
        *"$NL-P$NL$PIDFILE" | *"$NL-P$NL$PIDFILE$NL"*) ;;
        *) continue ;;
        esac
        [ "$(process_state "$dir")" = Z ] && continue
        echo "${dir#/proc/}"
    done
}

# Runs the server's launcher with its standard error kept aside, and adds what it said there to
# the server's log only when the server wrote nothing to that log itself: then it failed before
# opening it (a configuration it refused), and the log window shows why. A server that opened
# its log has written every line of its standard error there too (its banner, until it
# detaches), so adding them again would show each start twice. Output goes nowhere when the log
# cannot be written, which must not keep the server from starting.
log_size() {
    if [ -f "$LOG" ]; then wc -c <"$LOG" | tr -d ' '; else echo none; fi
}
run_keeping_errors() {
    mkdir -p "$(dirname "$LOG")" 2>/dev/null
    if ! { { [ -f "$LOG" ] && [ -w "$LOG" ]; } || { [ ! -e "$LOG" ] && [ -w "$(dirname "$LOG")" ]; }; }; then
        "$@" 2>/dev/null
        return
    fi
    said=$(mktemp "${TMPDIR:-/tmp}/forked-daapd.stderr.XXXXXX" 2>/dev/null) || {
        "$@" 2>>"$LOG"
        return
    }
    before=$(log_size)
    "$@" 2>"$said"
    rc=$?
    [ "$(log_size)" = "$before" ] && cat "$said" >>"$LOG"
    rm -f "$said"
    return $rc
}

pause_briefly() {
    sleep 0.1 2>/dev/null || sleep 1
}

# Runs "$@" holding the control lock: util-linux flock where there is one; else a folder made
# with mkdir (atomic on every file system), taken over when the process that made it is gone.
with_lock() {
    # The settings library takes this same flock itself, for a whole start or stop and its
    # wait, and says so: waiting here would wait for ourselves.
    if [ "${DAAP_CONTROL_LOCK_HELD:-}" = 1 ]; then
        unset DAAP_CONTROL_LOCK_HELD
        "$@"
        return
    fi
    mkdir -p "$(dirname "$LOCK")" || return 1
    if command -v flock >/dev/null 2>&1; then
        [ -e "$LOCK" ] || : >>"$LOCK" || return 1
        # Read-only suffices for flock, so any user the endpoints run as can take it.
        (
            flock 9 || exit 1
            "$@"
        ) 9<"$LOCK"
        return
    fi
    take_folder_lock || return 1
    "$@"
    rc=$?
    rm -rf "$LOCK.d"
    trap - EXIT INT TERM HUP
    return $rc
}

take_folder_lock() {
    # Longer than holders keep it (a restart waits at most STOP_WAIT_SEC), with some queued.
    deadline=$(($(date +%s) + 4 * STOP_WAIT_SEC))
    until mkdir "$LOCK.d" 2>/dev/null; do
        owner=$(cat "$LOCK.d/pid" 2>/dev/null)
        case "$owner" in
        '' | *[!0-9]*) ;;
        *)
            # A holder that is gone cannot release: take its lock away, but only one waiter at
            # a time and only while that same holder is still named in it, or a waiter that
            # saw it late would remove the lock another waiter has just taken.
            if [ ! -d "/proc/$owner" ] && mkdir "$LOCK.takeover" 2>/dev/null; then
                if [ "$(cat "$LOCK.d/pid" 2>/dev/null)" = "$owner" ] && [ ! -d "/proc/$owner" ]; then
                    rm -rf "$LOCK.d"
                fi
                rmdir "$LOCK.takeover"
                continue
            fi
            ;;
        esac
        if [ "$(date +%s)" -ge "$deadline" ]; then
            echo "start-stop.sh: could not take the lock $LOCK.d" >&2
            return 1
        fi
        pause_briefly
    done
    echo $$ >"$LOCK.d/pid"
    trap 'rm -rf "$LOCK.d"' EXIT
    trap 'rm -rf "$LOCK.d"; exit 1' INT TERM HUP
}

# Called with the lock held.
do_start() {
    if pid=$(server_pid); then
        echo "start-stop.sh: the server is already running (pid $pid)" >&2
        return 0
    fi
    others=$(our_servers)
    if [ -n "$others" ]; then
        echo "start-stop.sh: a server is already running (pid $(echo $others)) without its pid file" >&2
        return 0
    fi
    server=$(find_server) || {
        echo "start-stop.sh: no forked-daapd or owntone found in $APP/bin or on PATH" >&2
        return 1
    }
    [ -d "${PIDFILE%/*}" ] || mkdir -p "${PIDFILE%/*}" || return 1
    # Only a regular file can be the server's pid file; anything else there (a FIFO) would
    # block the server when it writes its pid.
    if { [ -e "$PIDFILE" ] || [ -L "$PIDFILE" ]; } && ! { [ -f "$PIDFILE" ] && [ ! -L "$PIDFILE" ]; }; then
        rm -f "$PIDFILE"
    fi
    # The server daemonizes; it must not keep the caller's input nor the lock open. Once the
    # launcher returns, its daemon exists, so a start waiting behind this one finds it by
    # our_servers even before its pid file is written.
    run_keeping_errors "$server" -c "$CONF" -P "$PIDFILE" </dev/null 9<&-
}

# Called with the lock held. Every process of ours is signalled, so no second server outlives a stop.
do_stop() {
    pids=$(our_servers)
    if pid=$(server_pid); then
        case "$NL$pids$NL" in
        *"$NL$pid$NL"*) ;;
        *) pids="$pid$NL$pids" ;;
        esac
    fi
    if [ -z "$pids" ]; then
        echo "start-stop.sh: the server is not running" >&2
        return 0
    fi
    kill -TERM $pids
}

do_restart() {
    do_stop || return 1
    deadline=$(($(date +%s) + STOP_WAIT_SEC))
    while server_pid >/dev/null || [ -n "$(our_servers)" ]; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            echo "start-stop.sh: the server did not stop within ${STOP_WAIT_SEC}s" >&2
            return 1
        fi
        pause_briefly
    done
    do_start
}

case "${1:-}" in
init)
    exec "$APP/bin/daapboot" -init
    ;;
start)
    with_lock do_start
    ;;
stop)
    with_lock do_stop
    ;;
restart)
    with_lock do_restart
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
