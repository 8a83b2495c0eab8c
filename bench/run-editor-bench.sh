#!/usr/bin/env bash
# Serves the reference page on loopback, runs the editor start-up bench
# against it on a private virtual display, and stops the server.
#
#   bench/run-editor-bench.sh [runs]
#
# VARNEL_BUILD_DIR picks another build tree (default: build).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$repo/${VARNEL_BUILD_DIR:-build}"
bench="$build_dir/bench/varnel_editor_bench"
runs="${1:-5}"

[ -x "$bench" ] || { echo "no $bench: build the varnel_editor_bench target first" >&2; exit 1; }

server_out="$(mktemp)"
server_pid=""

cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -f "$server_out"
}
trap cleanup EXIT

# Port 0: the server picks a free one and prints it.
node "$repo/web/server/reference-server.mjs" --port 0 --host 127.0.0.1 >"$server_out" 2>&1 &
server_pid=$!

url=""
for _ in $(seq 1 100); do
    url="$(sed -n 's/^LISTENING \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$server_out" | head -n 1)"
    [ -n "$url" ] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$server_out" >&2; exit 1; }
    sleep 0.1
done
[ -n "$url" ] || { echo "the reference server did not start" >&2; cat "$server_out" >&2; exit 1; }

bash "$repo/scripts/with-xvfb.sh" "$bench" "$url/vst" "$runs"
