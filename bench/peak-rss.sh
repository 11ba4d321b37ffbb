#!/usr/bin/env bash
# The most memory the tray application holds while it takes on the repositories below DIR (and the
# EXTRA repositories): starts the built program without a display, on a private session bus, with a
# home of its own, adds them all, waits until its first checks are over and it has been quiet for
# QUIET seconds (default 10), and prints its peak and current resident set (VmHWM, VmRSS).
#
#   bench/peak-rss.sh BUILD_DIR DIR [EXTRA_REPO...]
#
# Example: bench/peak-rss.sh build-release /tmp/trelling-bench-appcycle/f200
set -euo pipefail
if [ $# -lt 2 ]; then
    sed -n '2,9p' "$0" >&2
    exit 2
fi
build=$(realpath "$1")
dir=$(realpath "$2")
shift 2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
export XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/run" QUIET="${QUIET:-10}"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# shellcheck disable=SC2016 # expanded by the inner shell
dbus-run-session -- bash -c '
set -euo pipefail
program="$1/app/trelling"
dir=$2
shift 2
"$program" >"$HOME/log" 2>&1 &
pid=$!
trap "kill $pid 2>/dev/null || true" EXIT
for _ in $(seq 100); do
    "$program" --status >/dev/null 2>&1 && break
    sleep 0.1
done
"$program" --add --discover "$dir" >/dev/null || true
[ $# -eq 0 ] || "$program" --add "$@" >/dev/null
ticks() { awk "{ print \$14 + \$15 }" "/proc/$pid/stat"; }
last=$(ticks)
still=0
while [ "$still" -lt "$QUIET" ]; do
    sleep 1
    now=$(ticks)
    if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last=$now
done
echo "repositories: $("$program" --status | wc -l)"
grep -E "^Vm(HWM|RSS)" "/proc/$pid/status"
' peak-rss "$build" "$dir" "$@"
