#!/usr/bin/env bash
# Runs the auto-gain loop for three simulated minutes at every model position
# of the 44.1 kHz group with the shipped models and prints, per position, the
# input and output level and the tracker's difference; fails where the output
# ends more than 2 dB from the input.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ZANDEK_TARGETS=zandek-autogain-tests configure_and_build "$BUILD_DIR"
"$BUILD_DIR/zandek-autogain-tests"
