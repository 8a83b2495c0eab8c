#!/usr/bin/env bash
# Runs a command on a private virtual X display with a small window manager,
# and ends both (by process id) when the command ends, however it ends.
set -euo pipefail

# Xvfb picks a free display itself and writes its number once it accepts
# clients, so runs started at the same moment never pick the same one.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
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
    rm -f "$display_file"
    wait 2>/dev/null || true
}
trap cleanup EXIT

display=""
for _ in $(seq 1 200); do
    if grep -q '^[0-9][0-9]*$' "$display_file"; then
        display=":$(head -n 1 "$display_file")"
        break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$display" ] || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }

export DISPLAY="$display"
# JUCE hosts need the window manager's atoms to exist.
matchbox-window-manager -use_titlebar no >/dev/null 2>&1 &
wm_pid=$!

setsid "$@" &
cmd_pid=$!
status=0
wait "$cmd_pid" || status=$?
exit "$status"
