#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan + UBSan and runs each for
# a bounded time from the corpus kept in tests/fuzz/corpus.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
dir="$root/build-fuzz"

# The compilers are named to CMake rather than through CC and CXX, which JUCE's
# configure-time build of its juceaide tool would take too: it stays the one
# the other trees built, and comes from the compiler cache.
VARNEL_OPT_FLAGS="-O1 -g1" bash "$root/scripts/build.sh" "$dir" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVARNEL_BUILD_PLUGIN=OFF -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCH=OFF \
    -DVARNEL_BUILD_FUZZ=ON -DVARNEL_SANITIZE=address,undefined,fuzzer-no-link

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
for corpus in "$root"/tests/fuzz/corpus/*/; do
    name="$(basename "$corpus")"
    fuzzer="$dir/tests/fuzz/varnel_fuzz_$name"
    work="$dir/fuzz-work/$name"
    mkdir -p "$work"
    echo "== fuzzing $name for ${seconds}s"
    # New inputs go to the work folder; the kept corpus is only read.
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
            -artifact_prefix="$work/" "$work" "$corpus" 2>"$work/log.txt"; then
        tail -n 60 "$work/log.txt"
        echo "== $name: FAILED (crash input in $work)"
        status=1
    else
        grep -E "stat::number_of_executed_units|Done " "$work/log.txt" | tail -n 2
        echo "== $name: clean"
    fi
done
exit "$status"
