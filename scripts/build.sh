#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [extra cmake args...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift

# Line tables are enough for the tests' stack traces and build much faster
# than full debug information; sanitizer trees pass -O1 instead.
opt="${VARNEL_OPT_FLAGS:--O2 -g1}"

# A compiler cache outside the clone (ccache's own per-user folder): paths
# under the clone are hashed relative to it, so a fresh clone in another folder
# (CI) reuses what a developer's builds compiled.
# Expanded with a guard below: before 4.4 (a Mac's /bin/bash is 3.2), bash takes an empty array as unbound under set -u.
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Configure on every run, so arguments given later take effect too.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt -DNDEBUG" \
    ${launcher[@]+"${launcher[@]}"} "$@" >/dev/null
# VARNEL_BUILD_TARGETS (optional, blank-separated) builds only those targets.
cmake --build "$dir" --parallel "$(nproc 2>/dev/null || sysctl -n hw.ncpu)" ${VARNEL_BUILD_TARGETS:+--target $VARNEL_BUILD_TARGETS}
