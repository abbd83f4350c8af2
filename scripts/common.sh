# Shared settings for the run and test scripts; sourced, not executed.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${ZANDEK_BUILD_DIR:-$ROOT/build/release}"
JOBS="${ZANDEK_JOBS:-$(nproc)}"

# ZANDEK_TARGETS, when set, limits the build to those targets.
# JUCE's LV2 manifest step loads the built plug-in, which connects to ":0.0"
# when DISPLAY is unset. On a shared machine that is usually another run's test
# Xvfb (-displayfd takes the lowest free display), and its exit during the step
# fails the build with an XIO error; a display that never exists keeps the
# build headless.
configure_and_build() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    DISPLAY=:65000 cmake --build "$dir" --parallel "$JOBS" ${ZANDEK_TARGETS:+--target $ZANDEK_TARGETS}
}
