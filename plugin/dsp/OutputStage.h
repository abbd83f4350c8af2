#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

/** The end of the chain: the wet path through the wet share, the output level
    and the makeup gain, plus the dry path through the dry share, then the
    output trim on the sum. The output level glides over
    outputLevelRampSeconds, the dry share, the makeup and the trim over
    rampSeconds; the wet share is never prepared and so follows a change
    within the block. */
class OutputStage
{
public:
    static constexpr double rampSeconds = 0.1;
    static constexpr double outputLevelRampSeconds = 0.3;

    void prepare (const juce::dsp::ProcessSpec& processSpec)
    {
        for (auto* gain : { &outputTrimGain, &dryGain, &makeupGain })
        {
            gain->prepare (processSpec);
            gain->setRampDurationSeconds (rampSeconds);
        }

        outputLevelGain.prepare (processSpec);
        outputLevelGain.setRampDurationSeconds (outputLevelRampSeconds);
    }

    /** The share of the processed signal, 0 to 1; the dry signal makes up the rest. */
    void setWetFraction (float wetFraction) noexcept
    {
        wetGain.setGainLinear (wetFraction);
        dryGain.setGainLinear (1.0f - wetFraction);
    }

    void setOutputLevel (float linearGain) noexcept { outputLevelGain.setGainLinear (linearGain); }
    void setMakeupGain (float linearGain) noexcept { makeupGain.setGainLinear (linearGain); }
    void setOutputTrimDb (float decibels) noexcept
    {
        outputTrimGain.setGainLinear (juce::Decibels::decibelsToGain (decibels));
    }

    /** Leaves the mix in `wet`; `dry` is scaled in place. */
    void process (juce::AudioBuffer<float>& wet, juce::AudioBuffer<float>& dry) noexcept
    {
        const juce::dsp::AudioBlock<float> wetBlock (wet);
        processWith (wetGain, wetBlock);
        processWith (outputLevelGain, wetBlock);
        processWith (makeupGain, wetBlock);
        processWith (dryGain, juce::dsp::AudioBlock<float> (dry));

        const auto numChannels = std::min (wet.getNumChannels(), dry.getNumChannels());
        const auto n = std::min (wet.getNumSamples(), dry.getNumSamples());

        for (int ch = 0; ch < numChannels; ++ch)
            wet.addFrom (ch, 0, dry, ch, 0, n);

        processWith (outputTrimGain, wetBlock);
    }

private:
    static void processWith (juce::dsp::Gain<float>& gain, juce::dsp::AudioBlock<float> block) noexcept
    {
        gain.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::dsp::Gain<float> wetGain, outputLevelGain, makeupGain, dryGain, outputTrimGain;
};
