#!/usr/bin/env bash
# Sets everything up, builds the plug-in, serves the reference page on
# 127.0.0.1 and opens the Standalone plug-in on it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh build

port="${VARNEL_DEMO_PORT:-5178}"
standalone="$root/build/plugin/Varnel_artefacts/RelWithDebInfo/Standalone/Varnel"

node web/server/reference-server.mjs --host 127.0.0.1 --port "$port" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done

export VARNEL_VST_URL="${VARNEL_VST_URL:-http://127.0.0.1:$port/vst}"
echo "Reference page: $VARNEL_VST_URL"
echo "The VST3 bundle is at build/plugin/Varnel_artefacts/RelWithDebInfo/VST3/Varnel.vst3"

if [ -z "${DISPLAY:-}" ]; then
    echo "No display is set: running the plug-in on a virtual X display (Xvfb); a screenshot is written to build/run-screenshot.png after 15 s."
    bash scripts/with-xvfb.sh bash -c '
        "$1" &
        app=$!
        sleep 15
        import -window root "$2" || true
        echo "Screenshot: $2 (close with Ctrl+C)"
        wait "$app"' _ "$standalone" "$root/build/run-screenshot.png"
else
    "$standalone"
fi
