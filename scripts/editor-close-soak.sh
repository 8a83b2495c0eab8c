#!/usr/bin/env bash
# Opens and closes each plug-in class's editor many times in a host that X
# errors would end, with the page typed into, files dropped on it and the web
# view's helper killed or stopped around the close; optionally with both cores
# kept busy and the host at the lowest priority, as a DAW's audio work does.
#   scripts/editor-close-soak.sh [build dir, default build] [cycles per class, default 300] [--busy]
# Not part of the test command (it takes a quarter of an hour or more).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
cycles="${2:-300}"
busy="${3:-}"

burners=()
stop_burners() {
    local pid
    for pid in ${burners[@]+"${burners[@]}"}; do kill "$pid" 2>/dev/null || true; done
}
trap stop_burners EXIT
if [ "$busy" = "--busy" ]; then
    for _ in 1 2; do
        (while :; do :; done) &
        burners+=("$!")
    done
fi

cd "$root"
nice_run=()
[ "$busy" = "--busy" ] && nice_run=(nice -n 19)
VARNEL_BUILD_DIR="$build" VARNEL_E2E_EDITOR_CYCLES="$cycles" \
    ${nice_run[@]+"${nice_run[@]}"} node --test --test-name-pattern="opened and closed|no window manager" tests/e2e/vst3-host.test.mjs
