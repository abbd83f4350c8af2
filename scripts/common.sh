# Shared settings for the run and test scripts; sourced, not executed.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${ZANDEK_BUILD_DIR:-$ROOT/build/release}"
JOBS="${ZANDEK_JOBS:-$(nproc)}"

# ZANDEK_TARGETS, when set, limits the build to those targets.
configure_and_build() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$dir" --parallel "$JOBS" ${ZANDEK_TARGETS:+--target $ZANDEK_TARGETS}
}
