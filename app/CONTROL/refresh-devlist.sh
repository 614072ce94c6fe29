#!/bin/sh
# Refreshes etc/devlist with the remotes (_touch-remote._tcp) that the network discovery service resolves now.
#
# Run by start-stop.sh for "restart_avahi_bws". The settings library reads the resolved
# records' "txt = [...]" lines, so the human-readable resolved output is kept as it is
# (not the parsable -p form). The browse is one bounded pass: it cannot outlive this script.
#   - avahi-browse not installed: no discovery here; devlist is left as it is.
#   - the daemon unreachable: nothing can be found now; devlist becomes empty.
#   - the pass cut short by the time limit: whatever was resolved by then is kept; a record
#     line cut in the middle lacks its closing quote and the reader drops it.
# Always exits 0: the caller ignores the status and reads the file.
# DEVLIST_BROWSE_SECONDS (default 3) bounds the pass.

BROWSE_SECONDS=${DEVLIST_BROWSE_SECONDS:-3}
case "$BROWSE_SECONDS" in
'' | *[!0-9]*) BROWSE_SECONDS=3 ;;
esac

here=$(cd "$(dirname "$0")" 2>/dev/null && pwd) || exit 0
etc="$here/../etc"
devlist="$etc/devlist"

command -v avahi-browse >/dev/null 2>&1 || exit 0
[ -d "$etc" ] || exit 0

# Written beside the list and moved over it, so a reader sees the old list or the new one.
tmp=$(mktemp "$etc/.devlist.XXXXXX" 2>/dev/null) || exit 0
trap 'rm -f "$tmp"' EXIT
trap 'exit 0' HUP INT TERM

if command -v timeout >/dev/null 2>&1; then
    # -k: a browse that ignores the polite signal is killed a second later.
    timeout -k 1 "$BROWSE_SECONDS" avahi-browse -r -t _touch-remote._tcp >"$tmp" 2>/dev/null
    status=$?
else
    avahi-browse -r -t _touch-remote._tcp >"$tmp" 2>/dev/null &
    browse=$!
    (sleep "$BROWSE_SECONDS"; kill "$browse" 2>/dev/null; sleep 1; kill -9 "$browse" 2>/dev/null) &
    watchdog=$!
    wait "$browse"
    status=$?
    kill "$watchdog" 2>/dev/null
fi

case "$status" in
0 | 124 | 137 | 143) ;;   # a complete pass, or one cut by the time limit
*) : >"$tmp" ;;          # daemon unreachable or the browse failed
esac

chmod 644 "$tmp" 2>/dev/null
mv -f "$tmp" "$devlist" 2>/dev/null || rm -f "$tmp"
exit 0
