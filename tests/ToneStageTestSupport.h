#pragma once

#include "Parameters.h"
#include "dsp/ToneFilterStage.h"

namespace tonetest
{
/** One block through the stage with the tone settings of a snapshot, wired
    as the processor wires them. */
inline void process (ToneFilterStage& stage, float* const* channels, int numChannels, int numSamples,
                     const BlockSnapshot& settings) noexcept
{
    stage.setHighPassCutoff (settings.highPassHz);
    stage.setLowPassCutoff (settings.lowPassHz);
    stage.setLowShelf (settings.lfFreqHz, settings.lfGainDb, settings.lfOn);
    stage.setHighPeak (settings.hfFreqHz, settings.hfGainDb, settings.hfOn);
    stage.process (channels, numChannels, numSamples);
}
} // namespace tonetest
