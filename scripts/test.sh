#!/usr/bin/env bash
# The test job: install what is missing, build, run every test, then the
# sanitizer builds, the bounded fuzzing and the 30-minute soak. Prints each
# stage's wall time and ends with a "N passed, N failed" line; exits non-zero
# if any stage failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SOAK_SECONDS="${ZANDEK_SOAK_SECONDS:-1800}"
SOAK_SEED="${ZANDEK_SOAK_SEED:-20261220}"
FUZZ_SECONDS="${ZANDEK_FUZZ_SECONDS:-60}"
LOG_DIR="$BUILD_DIR/test-logs"

stages=()
failed_logs=()
passed=0
failed=0

record() {
    local label="$1" seconds="$2" status="$3"
    stages+=("$(printf '%-34s %6ds  %s' "$label" "$seconds" "$([[ $status -eq 0 ]] && echo passed || echo FAILED)")")
    if [[ $status -eq 0 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

# Each stage's output goes to the console and to its own log, so that the
# end of the run can repeat what a failed stage said: a CI page that shows
# only the last lines of a long run would otherwise hide it.
stage() {
    local label="$1"; shift
    local start=$SECONDS status=0
    local log="$LOG_DIR/${label//[^A-Za-z0-9]/_}.log"
    echo "=== $label"
    "$@" 2>&1 | tee "$log" || status=$?
    record "$label" $((SECONDS - start)) $status
    if [[ $status -ne 0 ]]; then failed_logs+=("$label|$log"); fi
}

mkdir -p "$LOG_DIR"
bash "$ROOT/scripts/setup.sh"
# The build folder may have been configured by run.sh, which leaves the tests
# out; state every option the stages below rely on.
stage "build" configure_and_build "$BUILD_DIR" -DZANDEK_BUILD_TESTS=ON -DZANDEK_BUILD_HOST_TESTS=ON \
    -DZANDEK_SANITIZER=

if [[ $failed -eq 0 ]]; then

    # The soak needs one core for half an hour; it runs beside the other
    # stages, which leaves the rest of the machine to them.
    soak_start=$SECONDS
    HOME="$BUILD_DIR/soak-home" "$BUILD_DIR/zandek-render" --generate "$SOAK_SECONDS" --rate 48000 \
        --channels 2 --set ultraButton=on --set powerButton=on --automate "$SOAK_SEED" --quiet \
        >"$LOG_DIR/soak.log" 2>&1 &
    soak_pid=$!

    stage "tests" ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error --timeout 900
    # The trainer's own tests, among them the check that the runtime test's
    # reference outputs still belong to the shipped model files.
    stage "training tests" /usr/bin/python3 -m unittest discover -s "$ROOT/training/tests"
    stage "baseline kernels (plain loops, arm64 emulated)" bash "$ROOT/scripts/neon-check.sh"
    stage "sanitizers" bash "$ROOT/scripts/sanitize.sh" address thread

    if [[ -f "$ROOT/scripts/fuzz.sh" ]]; then
        stage "fuzzing (${FUZZ_SECONDS} s per target)" bash "$ROOT/scripts/fuzz.sh" "$FUZZ_SECONDS"
    fi

    echo "=== soak (${SOAK_SECONDS} s of material, seed $SOAK_SEED)"
    soak_status=0
    wait "$soak_pid" || soak_status=$?
    cat "$LOG_DIR/soak.log"
    record "soak" $((SECONDS - soak_start)) $soak_status
    if [[ $soak_status -ne 0 ]]; then failed_logs+=("soak|$LOG_DIR/soak.log"); fi
fi

for entry in "${failed_logs[@]}"; do
    echo
    echo "=== what the failed stage \"${entry%%|*}\" printed last:"
    tail -n 60 "${entry#*|}"
done

echo
echo "stage timings (wall clock):"
printf '  %s\n' "${stages[@]}"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
