#!/usr/bin/env bash
# Builds the benchmarks and prints the performance tables: the real-time load
# of one processor in each mode and block size, its construction time and
# heap, the editor's paint time and the LSTM kernels.
#
# usage: scripts/bench.sh [benchmark options, e.g. --benchmark_filter=ProcessorLoad]
# ZANDEK_BENCH_REPETITIONS (default 5) sets the runs per figure; the tables show
# the fastest. The JSON report stays in $BUILD_DIR/bench-report.json.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

REPETITIONS="${ZANDEK_BENCH_REPETITIONS:-5}"
REPORT="$BUILD_DIR/bench-report.json"

ZANDEK_TARGETS=zandek-bench configure_and_build "$BUILD_DIR" >&2

# The editor paints into an image and needs no window; the settings and
# documents of the instances stay in a private home.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" "$BUILD_DIR/zandek-bench" \
    --benchmark_repetitions="$REPETITIONS" \
    --benchmark_display_aggregates_only=true \
    --benchmark_out="$REPORT" --benchmark_out_format=json \
    "$@" >&2

/usr/bin/python3 "$ROOT/bench/bench_table.py" "$REPORT"
