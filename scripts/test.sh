#!/usr/bin/env bash
# Sets everything up and runs every test: the plain build, the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the bridge script in a
# real browser engine. Exits non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

status=0
stages=()
# Stages that ran beside others are marked in the table.
stage_mark=""
# Runs one stage; its minutes and result go into the table printed at the end.
run() {
    printf '\n== %s\n' "$*"
    local start=$SECONDS result=pass
    if ! "$@"; then
        printf '== FAILED: %s\n' "$*"
        status=1 result=FAILED
    fi
    local label="$*"
    stages+=("$(awk -v s=$((SECONDS - start)) 'BEGIN { printf "%6.1f", s / 60 }')  $(printf '%-6s' "$result")  ${stage_mark}${label:0:90}")
}

run bash scripts/setup.sh
[ "$status" -eq 0 ] || exit 1
# The compiler cache's figures from here on are this run's (the cache itself is kept).
ccache --zero-stats >/dev/null

run_ctest() {
    local dir="$1"
    # Two at a time: each test is a process of its own (the plug-in tests a JUCE
    # application with a web view each) and most of their time is waiting.
    ( cd "$dir" && bash "$root/scripts/with-xvfb.sh" ctest --output-on-failure --timeout 600 --parallel 2 )
}

# Plain build. The editor probe benchmark compiles a JUCE of its own for its
# plain plug-in and no test runs it; the other benchmarks are built.
run bash scripts/build.sh build -DVARNEL_BUILD_EDITOR_PROBE_BENCH=OFF

# A build started early runs at the lowest priority beside the stages that
# follow, in the time they leave the cores idle (end-to-end tests mostly wait on
# web views); the stage that waits for it shows its output and result. Each
# runs in a session of its own, so a run stopped early stops all of it.
background_dir="$(mktemp -d)"
lane_pid=""
# A process and everything it started, sessions of their own included.
kill_tree() {
    local child
    for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
    kill "$1" 2>/dev/null || true
}
stop_builds() {
    local f
    if [ -n "$lane_pid" ]; then kill_tree "$lane_pid"; fi
    for f in "$background_dir"/*.pid; do
        if [ -e "$f" ]; then kill -- "-$(cat "$f")" 2>/dev/null || true; fi
    done
    rm -rf "$background_dir"
}
trap stop_builds EXIT
start_build() {
    local name="$1"; shift
    # A session of its own is also a scheduling group of its own, which the
    # kernel would share the cores with equally whatever the nice value: the
    # group is given the lowest priority too. Its result goes to a file, so
    # any shell of this run can wait for it.
    (
        setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true; exec nice -n 19 "$@"' start_build "$@" \
            >"$background_dir/$name.log" 2>&1 &
        echo "$!" >"$background_dir/$name.pid"
        result=0
        wait "$!" || result=$?
        echo "$result" >"$background_dir/$name.result"
    ) &
}
# finish_build <name> [the command again, for the stage's label]
finish_build() {
    local name="$1"
    while [ ! -e "$background_dir/$name.result" ]; do sleep 1; done
    rm -f "$background_dir/$name.pid"
    cat "$background_dir/$name.log"
    return "$(cat "$background_dir/$name.result")"
}

# The sanitizer tree's tests load only the VST3: no benchmarks, no Standalone.
# Its speed is never measured, so JUCE's own sources are not optimised, which
# halves compiling them (its own code keeps -O1).
asan_build=(env VARNEL_OPT_FLAGS="-O1 -g1" bash scripts/build.sh build-asan -DVARNEL_SANITIZE=address,undefined
    -DVARNEL_JUCE_OPT_FLAGS=-O0 -DVARNEL_BUILD_BENCH=OFF -DVARNEL_BUILD_STANDALONE=OFF)
# The TSan tree builds the tests of the threads it checks; the fuzz tree its fuzzers.
tsan_build=(env VARNEL_OPT_FLAGS="-O1 -g1" VARNEL_BUILD_TARGETS="varnel_bridge_tests varnel_platform_tests" bash scripts/build.sh build-tsan
    -DVARNEL_SANITIZE=thread -DVARNEL_JUCE_OPT_FLAGS=-O0 -DVARNEL_BUILD_PLUGIN=OFF -DVARNEL_BUILD_BENCH=OFF)
fuzz_build=(bash scripts/fuzz.sh --build-only)

# The sanitizer tree in a lane of its own, beside the plain tree's tests: its
# build at the lowest priority, then the TSan and fuzz trees' builds, then its
# tests at normal priority (web views, which mostly wait, on both sides). Its
# stages join the table when it ends.
sanitizer_lane() {
    stages=()
    status=0
    stage_mark="| "
    run build_and_wait asan "${asan_build[@]}"
    start_build tsan "${tsan_build[@]}"
    start_build fuzz "${fuzz_build[@]}"
    # Sanitizers: the whole suite again, JUCE's code included.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # gcc 12's LeakSanitizer crashes reading dynamic TLS once dlopen has grown the
    # thread vector (GTK and WebKit loaded into a test): thread-local storage is
    # left out of its roots, which can only add reports (glibc's own two, held
    # from there, are suppressed).
    export LSAN_OPTIONS="use_tls=0:suppressions=$root/tests/lsan-suppressions.txt:print_suppressions=0"
    # The VST3 editor opened and closed in a host, and a track captured, all of it instrumented. It
    # mostly waits, beside the plain end-to-end tests; the unit tests keep both
    # cores busy to the end of the lane.
    run env VARNEL_BUILD_DIR=build-asan node --test tests/e2e/vst3-host.test.mjs tests/e2e/track-capture.test.mjs
    run run_ctest build-asan
    printf '%s\n' "${stages[@]}" >"$background_dir/lane.stages"
    exit "$status"
}
build_and_wait() {
    start_build "$@"
    finish_build "$1"
}
sanitizer_lane >"$background_dir/lane.log" 2>&1 &
lane_pid=$!

run run_ctest build

# The bridge script in Chromium; the plug-in end to end on virtual displays.
run npm run --silent test:web
run npm run --silent test:e2e
# The release workflow parses and calls only scripts that exist.
run node --test tests/release/

printf '\n== The sanitizer lane (beside the stages above)\n'
lane_result=0
wait "$lane_pid" || lane_result=$?
lane_pid=""
cat "$background_dir/lane.log"
if [ -e "$background_dir/lane.stages" ]; then
    while IFS= read -r line; do stages+=("$line"); done <"$background_dir/lane.stages"
fi
if [ "$lane_result" -ne 0 ]; then
    status=1
    [ -e "$background_dir/lane.stages" ] || stages+=("$(printf '%6s  %-6s  %s' - FAILED 'sanitizer lane')")
fi

# Under ThreadSanitizer: the browser sign-in listener's two threads, the
# instance state as hosts save and restore it on threads of their own, and the
# host's transport handed from the audio thread.
run finish_build tsan "${tsan_build[@]:1}"
run env TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/varnel_bridge_tests \
    --gtest_filter='ExternalAuthCallback*:InstanceStateStore.ThreeThreadsAtOnce:LatestValueMailbox*:TrackCapture*'
# Drop promise readers on threads of their own, handing files to the message thread.
run env TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/platform/varnel_platform_tests --gtest_filter='*OtherThreads*'

# libFuzzer over the bridge's entry points, a bounded run each.
run finish_build fuzz "${fuzz_build[@]}"
run bash scripts/fuzz.sh "${VARNEL_FUZZ_SECONDS:-60}"

printf '\n== Stages (minutes, total %.1f; those marked | ran beside the ones before them)\n' "$(awk -v s=$SECONDS 'BEGIN { print s / 60 }')"
printf '%s\n' "${stages[@]}"
printf '\n== Compiler cache (this run)\n'
ccache --show-stats | grep -E '^ *(Cacheable calls|Hits|Misses):' || true
failed_stages=$(printf '%s\n' "${stages[@]}" | grep -c '  FAILED  ' || true)
printf '\nStages: %d passed, %d failed\n' "$(( ${#stages[@]} - failed_stages ))" "$failed_stages"

if [ "$status" -ne 0 ]; then
    echo "Some tests failed."
fi
exit "$status"
