#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <dir> [extra cmake args...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift

# Line tables are enough for the tests' stack traces and build much faster
# than full debug information; sanitizer trees pass -O1 instead.
opt="${VARNEL_OPT_FLAGS:--O2 -g1}"

if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt -DNDEBUG" "$@"
fi
# VARNEL_BUILD_TARGETS (optional, blank-separated) builds only those targets.
cmake --build "$dir" --parallel "$(nproc)" ${VARNEL_BUILD_TARGETS:+--target $VARNEL_BUILD_TARGETS}
