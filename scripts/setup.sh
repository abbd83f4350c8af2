#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the artwork pipeline and
# the model training need. Safe to run repeatedly: it installs only what is
# missing. Needs root or sudo.
set -euo pipefail

packages=(
    # toolchain and build
    build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
    # framework and libraries
    juce-modules-source nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # JUCE's Linux dependencies (graphics, audio devices, system codecs)
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
    libxrandr-dev libxrender-dev libgl-dev
    libflac-dev libogg-dev libvorbis-dev libpng-dev libjpeg-dev zlib1g-dev lv2-dev
    # headless display for editor tests
    xvfb xauth
    # training and artwork (Debian's python3, not the one on PATH)
    python3 python3-numpy python3-scipy python3-soundfile python3-torch
    python3-matplotlib python3-cairo libopenblas0-openmp
    fluidsynth fluid-soundfont-gm espeak-ng
    # the recipe on several machines: Dask's distributed scheduler
    python3-distributed
    fonts-karmilla python3-pil
    # the arm64 kernel check: cross compiler and user-mode emulator
    g++-aarch64-linux-gnu qemu-user
    # the JUCE 8 check: fetching and verifying Debian's source package
    curl gpgv xz-utils dpkg-dev debian-archive-keyring
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
