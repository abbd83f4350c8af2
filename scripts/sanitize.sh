#!/usr/bin/env bash
# Sanitizer builds and runs, with clang:
#   address  AddressSanitizer and UndefinedBehaviorSanitizer (leaks included)
#            over the whole unit and editor suites and the renderer test;
#   thread   ThreadSanitizer over the tests in which the message thread and
#            the audio thread work at once.
# Only the test binaries are built, not the plug-in formats. Any sanitizer
# report fails the run.
#
# usage: scripts/sanitize.sh [address] [thread]      (default: both)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SANITIZE_ROOT="${ZANDEK_SANITIZE_DIR:-$ROOT/build}"
kinds=("$@")
((${#kinds[@]})) || kinds=(address thread)

# Tests in which the message thread and the audio thread run at once.
THREAD_FILTER_UNIT='Threading.*'
THREAD_FILTER_EDITOR='EditorWindow.OpeningAndClosingFiftyTimesWhileAudioRunsLeavesNothingBehind'

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:abort_on_error=0:exitcode=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=1"

timings=()
failed=0

timed() {
    local label="$1"; shift
    local start=$SECONDS status=0
    "$@" || status=$?
    timings+=("$(printf '%-40s %5ds  %s' "$label" $((SECONDS - start)) "$([[ $status -eq 0 ]] && echo ok || echo FAILED)")")
    [[ $status -eq 0 ]] || failed=1
    return 0
}

configure() {
    local kind="$1" dir="$2"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DZANDEK_SANITIZER="$kind" -DZANDEK_BUILD_HOST_TESTS=OFF -DZANDEK_BUILD_BENCHMARKS=OFF \
        -DZANDEK_BUILD_FUZZERS=OFF >/dev/null
}

has_target() {
    # Read the whole list first: grep -q would end the pipe early, and with
    # pipefail the broken pipe would count as "no such target".
    local list
    list="$(ninja -C "$1" -t targets all 2>/dev/null)"
    grep -q "^$2:" <<<"$list"
}

build() {
    local dir="$1"; shift
    local targets=()
    for t in "$@"; do
        has_target "$dir" "$t" && targets+=("$t")
    done
    cmake --build "$dir" --parallel "$JOBS" --target "${targets[@]}"
}

run_editor_tests() {
    local dir="$1"; shift
    [[ -x "$dir/zandek-editor-tests" ]] || return 0
    bash "$ROOT/tests/run_with_xvfb.sh" "$dir/zandek-editor-tests" "$@"
}

for kind in "${kinds[@]}"; do
    dir="$SANITIZE_ROOT/sanitize-$kind"

    case "$kind" in
        address)
            timed "address: configure" configure address "$dir"
            timed "address: build" build "$dir" zandek-tests zandek-editor-tests zandek-render
            timed "address: run the unit, editor and renderer tests" \
                ctest --test-dir "$dir" --output-on-failure --no-tests=error --timeout 1800 -R '^(unit|editor|renderer-demo)$'
            ;;
        thread)
            timed "thread: configure" configure thread "$dir"
            timed "thread: build" build "$dir" zandek-tests zandek-editor-tests
            timed "thread: threading tests" "$dir/zandek-tests" --gtest_filter="$THREAD_FILTER_UNIT"
            timed "thread: editor open/close while processing" \
                run_editor_tests "$dir" --gtest_filter="$THREAD_FILTER_EDITOR"
            ;;
        *)
            echo "unknown sanitizer '$kind' (use address or thread)" >&2
            exit 2
            ;;
    esac
done

echo
echo "sanitizer stages:"
printf '  %s\n' "${timings[@]}"
exit "$failed"
