#!/usr/bin/env bash
# Redraws the pictures of docs/guide.md with the renderer and prints what each
# factory preset does to the built-in demo (the README's preset table).
#
# usage: scripts/guide.sh [--quick] [--out FOLDER]
#   --quick       short signals and few settings: checks that the guide runs
#   --out FOLDER  where the pictures go (default docs/guide)
# ZANDEK_RENDER names a renderer to use as it is; otherwise the one in the
# build folder is brought up to date first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

out="$ROOT/docs/guide"
args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --quick) args+=(--quick); shift ;;
        --out) [[ $# -ge 2 ]] || { echo "guide.sh: --out needs a folder" >&2; exit 2; }
               out="$2"; shift 2 ;;
        *) echo "usage: scripts/guide.sh [--quick] [--out FOLDER]" >&2; exit 2 ;;
    esac
done

render="${ZANDEK_RENDER:-}"
if [[ -z "$render" ]]; then
    if [[ -f "$BUILD_DIR/CMakeCache.txt" ]]; then
        cmake --build "$BUILD_DIR" --target zandek-render --parallel "$JOBS"
    else
        configure_and_build "$BUILD_DIR"
    fi
    render="$BUILD_DIR/zandek-render"
fi

/usr/bin/python3 "$ROOT/tools/guide/guide.py" --render "$render" --out "$out" "${args[@]}"
