#!/usr/bin/env bash
# Runs an editor test program on a private X server and fails if the program
# fails or if JUCE reported an assertion or leaked objects on the way, which
# a debug build only prints.
#
# usage: run_with_xvfb.sh PROGRAM [ARGS...]
set -uo pipefail

program="$1"
shift

log="$(mktemp)"
server_pid=""

cleanup() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
    fi
    rm -f "$log" "${display_file:-}"
}
trap cleanup EXIT

if command -v Xvfb >/dev/null 2>&1; then
    display_file="$(mktemp)"
    # The screen is far larger than any test window and the pointer starts in
    # its middle, so the real pointer never lies over a window and only the
    # tests' own synthetic mouse events reach the editor.
    Xvfb -displayfd 3 -screen 0 4000x4000x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
    server_pid=$!

    for _ in $(seq 1 100); do
        [[ -s "$display_file" ]] && break
        sleep 0.05
    done

    if [[ ! -s "$display_file" ]]; then
        echo "run_with_xvfb.sh: Xvfb did not start" >&2
        exit 1
    fi

    export DISPLAY=":$(head -n 1 "$display_file")"
else
    echo "run_with_xvfb.sh: Xvfb not found; tests that need a display will be skipped" >&2
    unset DISPLAY
fi

"$program" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

if grep -q -e "JUCE Assertion failure" -e "Leaked objects detected" "$log"; then
    echo "run_with_xvfb.sh: JUCE reported assertions or leaks:" >&2
    grep -e "JUCE Assertion failure" -e "Leaked objects detected" "$log" | sort | uniq -c >&2
    [[ $status -eq 0 ]] && status=1
fi

exit "$status"
