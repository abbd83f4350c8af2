#!/usr/bin/env bash
# The Standalone application, sent SIGTERM or SIGINT, must quit as when its
# window is closed: a normal exit with its settings file written, the plug-in
# state included. Runs on a display (tests/run_with_xvfb.sh) with a private
# home folder for each run.
#
# usage: standalone_signals.sh STANDALONE_PROGRAM
set -uo pipefail

program="$1"
failures=0
homes=()

cleanup() {
    for home in "${homes[@]}"; do
        rm -rf "$home"
    done
}
trap cleanup EXIT

for signal in TERM INT; do
    home="$(mktemp -d)"
    homes+=("$home")
    HOME="$home" "$program" &
    pid=$!

    # The processor makes its preset folder once it is constructed, and with
    # it the handler; then give the window a moment to open.
    for _ in $(seq 1 300); do
        [[ -d "$home/Documents/FernCastle/Presets" ]] && break
        sleep 0.1
    done
    sleep 1

    kill -s "$signal" "$pid"

    for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done

    if kill -0 "$pid" 2>/dev/null; then
        echo "SIG$signal: still running 20 s later" >&2
        kill -s KILL "$pid"
    fi

    wait "$pid"
    status=$?
    settings="$home/.config/Zandek.settings"

    if [[ $status -ne 0 ]]; then
        echo "SIG$signal: exit status $status" >&2
        failures=$((failures + 1))
    elif [[ ! -f "$settings" ]]; then
        echo "SIG$signal: no settings file" >&2
        failures=$((failures + 1))
    elif ! grep -q 'name="filterState" val="[A-Za-z0-9+/=.]\{16,\}"' "$settings"; then
        echo "SIG$signal: the settings file holds no plug-in state" >&2
        failures=$((failures + 1))
    else
        echo "SIG$signal: normal exit, settings saved with the plug-in state"
    fi
done

exit $((failures > 0))
