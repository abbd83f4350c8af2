#!/usr/bin/env bash
# Builds tests/LstmKernelCheck.cpp with the LSTM runtime three times:
# natively, natively with the plain-loop baseline of other architectures, and
# for arm64 with Debian's cross compiler, run under qemu-aarch64. The arm64
# build is the only place where the NEON kernels run on this machine, so the
# same checks hold every baseline (SSE2, plain loops and NEON) to the same
# standard.
# Emulated wall time says nothing about speed on real arm64 hardware.
#
# Under emulation a network step costs about a hundred times more than on the
# machine itself, so the emulated run compares ZANDEK_NEON_SECONDS (default 1)
# seconds of material with double precision instead of the native run's 10;
# every other check runs in full on both.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

OUT="${ZANDEK_NEON_BUILD_DIR:-$BUILD_DIR/neon-check}"
SYSROOT=/usr/aarch64-linux-gnu
EMULATED_SECONDS="${ZANDEK_NEON_SECONDS:-1}"

# The project's warning set (see zandek_warnings in CMakeLists.txt).
warnings=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align -Wnull-dereference
    -Wformat=2 -Wimplicit-fallthrough)
flags=(-std=c++17 -O2 "${warnings[@]}" -I "$ROOT/plugin")

sources=("$ROOT/tests/LstmKernelCheck.cpp" "$ROOT/plugin/lstm/LstmKernels.cpp" "$ROOT/plugin/lstm/LstmBaseline.cpp")

mkdir -p "$OUT"

# Each object built on its own, so that only the AVX2 unit gets -mavx2 -mfma,
# as in the plug-in build. On arm64 that unit compiles to its "not built in"
# stub, which the dispatcher still links against.
build() {
    local compiler="$1" name="$2"; shift 2
    local objects=() src obj
    for src in "${sources[@]}" "$ROOT/plugin/lstm/LstmAvx2.cpp"; do
        obj="$OUT/$name-$(basename "${src%.cpp}").o"
        local extra=()
        if [[ $src == *LstmAvx2.cpp && $name == native ]]; then
            extra=(-mavx2 -mfma)
        fi
        "$compiler" "${flags[@]}" "$@" "${extra[@]}" -c "$src" -o "$obj"
        objects+=("$obj")
    done
    "$compiler" "${objects[@]}" -o "$OUT/$name" -lm
}

status=0

echo "--- native ($(uname -m))"
build g++ native
"$OUT/native" 10 || status=1

echo "--- plain loops (the baseline of architectures with neither SSE2 nor NEON)"
# Without the macro the baseline unit compiles its plain-loop set, which no
# other build here reaches.
build g++ plain-loops -U__SSE2__
"$OUT/plain-loops" 10 || status=1

echo "--- arm64 under qemu-aarch64"
# A warning here fails the stage: nothing else compiles the NEON kernels.
build aarch64-linux-gnu-g++ arm64 -march=armv8-a -Werror
qemu-aarch64 -L "$SYSROOT" "$OUT/arm64" "$EMULATED_SECONDS" || status=1

exit $status
