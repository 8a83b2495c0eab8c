#!/usr/bin/env bash
# Runs a command on a private virtual X display with a small window manager,
# and ends both (by process id) when the command ends, however it ends.
set -euo pipefail

display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=":$n"
        break
    fi
done
[ -n "$display" ] || { echo "with-xvfb: no free display" >&2; exit 1; }

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
wm_pid=""

cmd_pid=""

cleanup() {
    # The command ran in a session of its own: whatever it started that is
    # still there (web-view children of a failed test, say) goes with it.
    if [ -n "$cmd_pid" ]; then
        kill -TERM -- "-$cmd_pid" 2>/dev/null || true
        sleep 0.5
        kill -KILL -- "-$cmd_pid" 2>/dev/null || true
    fi
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.05
done

export DISPLAY="$display"
# JUCE hosts need the window manager's atoms to exist.
matchbox-window-manager -use_titlebar no >/dev/null 2>&1 &
wm_pid=$!

setsid "$@" &
cmd_pid=$!
status=0
wait "$cmd_pid" || status=$?
exit "$status"
