#pragma once

#include "FilterLimits.h"

#include <juce_dsp/juce_dsp.h>

/** The fixed band limits after the model: a 10 Hz high-pass and a 20 kHz
    low-pass, second-order IIR sections on every channel. */
class FixedBandLimits
{
public:
    FixedBandLimits()
    {
        // Coefficients of their own, replaced in place at every preparation.
        highPass.state = new juce::dsp::IIR::Coefficients<float>();
        lowPass.state = new juce::dsp::IIR::Coefficients<float>();
    }

    void prepare (const juce::dsp::ProcessSpec& processSpec)
    {
        // At rates where 20 kHz is not below half the rate the design would be
        // unstable; the band limit then sits just under half the rate.
        const auto lowPassFrequency =
            20000.0f < 0.5f * static_cast<float> (processSpec.sampleRate)
                ? 20000.0f
                : zandek::dsp::limitFilterFrequency (20000.0f, processSpec.sampleRate);
        *highPass.state = *juce::dsp::IIR::Coefficients<float>::makeHighPass (processSpec.sampleRate, 10.0f);
        *lowPass.state =
            *juce::dsp::IIR::Coefficients<float>::makeLowPass (processSpec.sampleRate, lowPassFrequency);
        highPass.prepare (processSpec);
        lowPass.prepare (processSpec);
    }

    void reset() noexcept
    {
        highPass.reset();
        lowPass.reset();
    }

    /** Clears only the high-pass, as a model swap does; the low-pass runs on. */
    void resetHighPass() noexcept { highPass.reset(); }

    void process (juce::dsp::AudioBlock<float> block) noexcept
    {
        highPass.process (juce::dsp::ProcessContextReplacing<float> (block));
        lowPass.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

private:
    using Filter =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    Filter highPass, lowPass;
};
