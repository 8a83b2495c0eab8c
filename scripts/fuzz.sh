#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan + UBSan and runs each for
# a bounded time from the corpus kept in tests/fuzz/corpus.
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#   scripts/fuzz.sh --build-only
# Targets are named as their corpus folders (bridge_call, json_parse, ...);
# without any, all run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_only=false
if [ "${1:-}" = "--build-only" ]; then
    build_only=true
    shift
fi
seconds="${1:-60}"
[ "$#" -gt 0 ] && shift
dir="$root/build-fuzz"

# Named targets are checked before the build, so a wrong one costs nothing.
corpora=()
if [ "$#" -eq 0 ]; then
    corpora=("$root"/tests/fuzz/corpus/*/)
fi
for name in "$@"; do
    [ -d "$root/tests/fuzz/corpus/$name" ] || { echo "fuzz: no target named $name (see tests/fuzz/corpus)" >&2; exit 2; }
    corpora+=("$root/tests/fuzz/corpus/$name/")
done

# The compilers are named to CMake rather than through CC and CXX, which JUCE's
# configure-time build of its juceaide tool would take too: it stays the one
# the other trees built, and comes from the compiler cache.
VARNEL_OPT_FLAGS="-O1 -g1" bash "$root/scripts/build.sh" "$dir" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVARNEL_BUILD_PLUGIN=OFF -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCH=OFF \
    -DVARNEL_BUILD_FUZZ=ON -DVARNEL_SANITIZE=address,undefined,fuzzer-no-link
"$build_only" && exit 0

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Runs one fuzzer for its time; its report goes to its work folder, and the
# summary lines to its own file, printed in order once all have run.
fuzz_one() {
    local corpus="$1" name fuzzer work
    name="$(basename "$corpus")"
    fuzzer="$dir/tests/fuzz/varnel_fuzz_$name"
    work="$dir/fuzz-work/$name"
    mkdir -p "$work"
    {
        echo "== fuzzing $name for ${seconds}s"
        # New inputs go to the work folder; the kept corpus is only read.
        if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
                -artifact_prefix="$work/" "$work" "$corpus" 2>"$work/log.txt"; then
            tail -n 60 "$work/log.txt"
            echo "== $name: FAILED (crash input in $work)"
            return 1
        fi
        grep -E "stat::number_of_executed_units|Done " "$work/log.txt" | tail -n 2
        echo "== $name: clean"
    } > "$work/summary.txt"
}

# One fuzzer a core at a time: each still runs its whole time on a core of its
# own, and the stage takes a fraction of the wall time.
jobs_at_once="$(nproc 2>/dev/null || echo 1)"
pids=()
names=()
for corpus in "${corpora[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do
        wait -n || true
    done
    fuzz_one "$corpus" &
    pids+=("$!")
    names+=("$(basename "$corpus")")
done

status=0
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$dir/fuzz-work/${names[$i]}/summary.txt"
done
exit "$status"
