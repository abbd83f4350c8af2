#!/usr/bin/env bash
# Builds every libFuzzer target (zandek-fuzz-*) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer on all code, then runs each on its seed
# corpus fuzz/corpus/<name> for a bounded time. Fails on any crash, leak,
# timeout or sanitizer report.
#
#   scripts/fuzz.sh [seconds per target, default 60]
#
# New inputs the fuzzer finds go to the build folder, so the seed corpora in
# the repository stay as they are; crash inputs land in <build>/artifacts/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-60}"
dir="${ZANDEK_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"
mkdir -p "$(dirname "$dir")"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"

cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DZANDEK_BUILD_FUZZERS=ON -DZANDEK_BUILD_TESTS=OFF -DZANDEK_BUILD_BENCHMARKS=OFF \
    -DZANDEK_BUILD_HOST_TESTS=OFF >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }

mapfile -t targets < <(ninja -C "$dir" -t targets all | sed -n 's/^\(zandek-fuzz-[A-Za-z0-9_-]*\): .*/\1/p' | sort -u)
if ((${#targets[@]} == 0)); then
    echo "no fuzz targets configured" >&2
    exit 1
fi

cmake --build "$dir" --parallel "$JOBS" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

for target in "${targets[@]}"; do
    name="${target#zandek-fuzz-}"
    seeds="$ROOT/fuzz/corpus/$name"
    work="$dir/corpus/$name"
    mkdir -p "$work" "$dir/artifacts"

    args=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1
          -artifact_prefix="$dir/artifacts/$name-")
    [[ -f "$ROOT/fuzz/$name.dict" ]] && args+=(-dict="$ROOT/fuzz/$name.dict")

    corpora=("$work")
    [[ -d "$seeds" ]] && corpora+=("$seeds")

    echo "=== fuzzing $target for $seconds s"
    "$dir/$target" "${args[@]}" "${corpora[@]}"
done
