#!/usr/bin/env bash
# The main job: install what is missing, build, install the plug-ins for this
# user, and render the built-in demo through the plug-in with its level plot.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$ROOT/scripts/setup.sh"
configure_and_build "$BUILD_DIR" -DZANDEK_BUILD_TESTS=OFF -DZANDEK_BUILD_BENCHMARKS=OFF

artefacts="$BUILD_DIR/Zandek_artefacts/Release"
if [[ "$(uname)" == "Linux" ]]; then
    mkdir -p "$HOME/.vst3" "$HOME/.lv2"
    rm -rf "$HOME/.vst3/Zandek.vst3" "$HOME/.lv2/Zandek.lv2"
    cp -r "$artefacts/VST3/Zandek.vst3" "$HOME/.vst3/"
    cp -r "$artefacts/LV2/Zandek.lv2" "$HOME/.lv2/"
    echo "Installed $HOME/.vst3/Zandek.vst3 and $HOME/.lv2/Zandek.lv2"
    echo "Standalone: $artefacts/Standalone/Zandek"
fi

mkdir -p "$ROOT/out"
"$BUILD_DIR/zandek-render" -o "$ROOT/out/demo.wav" --plot "$ROOT/out/demo.png"
# The defaults barely touch the demo; a factory preset shows the compression.
"$BUILD_DIR/zandek-render" -o "$ROOT/out/demo-drum-bus-squash.wav" \
    --preset "$ROOT/resources/presets/Drum Bus Squash.rcp" --plot "$ROOT/out/demo-drum-bus-squash.png"
